#pragma once

#include <string>

namespace ostrevane::platform::process {

// The folder of the running program's own executable (no trailing "/" unless it is the root),
// or the empty text when the path cannot be read.
std::string ExecutableDirectory();

// The folder part of a path: the last element and the separators before it removed, never the
// root itself.
std::string ParentDirectory(std::string path);

}  // namespace ostrevane::platform::process
