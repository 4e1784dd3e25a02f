// The carrier targets of the precompiled headers need one source file to compile.
