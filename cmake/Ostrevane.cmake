# Helpers every package uses: one library per package, tests beside it, programs in bin/.

set(OSTREVANE_BIN_DIR "${CMAKE_BINARY_DIR}/bin" CACHE INTERNAL "where the programs are built")

option(OSTREVANE_SANITIZE "build with address and undefined-behaviour sanitizers" OFF)

# Each target's sources are compiled in batches of eight, one compiler run a batch: most of a
# file's compile time here goes into parsing the Qt, GoogleTest and standard headers, which a batch
# parses once. A debug build takes about half the processor time it took file by file. Turned off
# with -DCMAKE_UNITY_BUILD=OFF (a file that will not share a batch says so in its own CMakeLists).
if(NOT DEFINED CMAKE_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
endif()

add_library(ostrevane_warnings INTERFACE)
target_compile_options(ostrevane_warnings INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
# In a batch every file but the batch itself counts as included, so GCC takes a class that uses a
# type of its own file's anonymous namespace (a coroutine's frame, a file-local struct) for a
# header's fault.
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(ostrevane_warnings INTERFACE -Wno-subobject-linkage)
endif()
# GCC 12's middle end, once it inlines std::string's concatenation and std::copy (-O2 and up),
# warns of overlapping copies, copies of more than the largest object and reads past an array
# where none can happen (its bugs 105329 and 105651: a length it cannot bound is taken as any
# value). Once whole test tables are inlined into one function, as a batch of files lets it, it
# also takes the std::string and std::optional members of their cases for uninitialised and a
# vector's own buffer for one not allocated. Those five warnings are off there for GCC 12 only;
# the sanitizer build checks bounds, reads and frees for real.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(ostrevane_warnings INTERFACE
    "$<$<NOT:$<CONFIG:Debug>>:-Wno-restrict;-Wno-stringop-overflow;-Wno-array-bounds;-Wno-maybe-uninitialized;-Wno-free-nonheap-object>")
endif()
if(OSTREVANE_SANITIZE)
  # Line tables are all a sanitizer report needs; full debug information would only make this
  # second build of everything (CI runs it after the debug build) slower.
  target_compile_options(ostrevane_warnings INTERFACE -g1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(ostrevane_warnings INTERFACE -fsanitize=address,undefined)
endif()

# mold links the hundred-odd programs, each with the same large libraries, several times faster
# than the default linker; without it the default one links.
find_program(OSTREVANE_MOLD mold)
if(OSTREVANE_MOLD)
  add_link_options(-fuse-ld=mold)
endif()


# The native host and the platform layers under it are built without exceptions; Qt code keeps them.
add_library(ostrevane_native_flags INTERFACE)
target_compile_options(ostrevane_native_flags INTERFACE -fno-exceptions)
target_compile_definitions(ostrevane_native_flags INTERFACE JSON_NOEXCEPTION=1)

# ostrevane_library(<name> [QT] [INTERFACE] SOURCES ... DEPS ... PUBLIC_DEPS ...)
# Headers are included as "<package-dir>/<file>.h" relative to the repository root.
function(ostrevane_library name)
  cmake_parse_arguments(ARG "QT;INTERFACE" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  if(ARG_INTERFACE)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ostrevane_warnings ${ARG_DEPS} ${ARG_PUBLIC_DEPS})
    if(NOT ARG_QT)
      target_link_libraries(${name} INTERFACE ostrevane_native_flags)
    endif()
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ostrevane_warnings ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS})
  # Private: a Qt target or a test that links a native library keeps its own exceptions.
  if(NOT ARG_QT)
    target_link_libraries(${name} PRIVATE ostrevane_native_flags)
  endif()
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  set_property(GLOBAL APPEND PROPERTY OSTREVANE_LIBRARIES ${name})
endfunction()

# Tests never see the session bus of whoever runs them: a native host they start would keep its
# state key in that person's keyring. The variable points at a bus that does not exist; a test
# that wants a keyring starts its own bus and names it.
set(OSTREVANE_TEST_NO_BUS "DBUS_SESSION_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/no-session-bus")

# ostrevane_test(<name> SOURCES ... DEPS ... [LABELS ...] [ENV ...] [TIMEOUT s] [QT])
# One GoogleTest binary per call, registered with CTest under its own name. Tests that need root,
# namespaces or TUN carry the label "root" and skip themselves when not run as root.
function(ostrevane_test name)
  cmake_parse_arguments(ARG "QT" "TIMEOUT" "SOURCES;DEPS;LABELS;ENV;ARGS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main ostrevane_warnings Threads::Threads)
  add_test(NAME ${name} COMMAND ${name} ${ARG_ARGS})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  set(env "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0:abort_on_error=1;${OSTREVANE_TEST_NO_BUS}")
  if(ARG_ENV)
    list(APPEND env ${ARG_ENV})
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
endfunction()

# ostrevane_program(<target> OUTPUT_NAME <name> SOURCES ... DEPS ... [QT])
function(ostrevane_program target)
  cmake_parse_arguments(ARG "QT" "OUTPUT_NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} ostrevane_warnings Threads::Threads)
  if(NOT ARG_QT)
    target_link_libraries(${target} PRIVATE ostrevane_native_flags)
  endif()
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${OSTREVANE_BIN_DIR})
  if(ARG_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
endfunction()

function(ostrevane_add_packages)
  foreach(root IN LISTS ARGN)
    file(GLOB_RECURSE lists RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${root}/CMakeLists.txt)
    list(SORT lists)
    foreach(list IN LISTS lists)
      get_filename_component(dir ${list} DIRECTORY)
      add_subdirectory(${dir})
    endforeach()
  endforeach()
endfunction()

# Fuzz targets: the code under test is built by the project's compiler with comparison tracing,
# which libFuzzer's value profile follows; a small harness compiled by clang gives libFuzzer its
# entry point and coverage counters. Not in the sanitizer build: its libraries carry g++'s
# sanitizer runtime, which libFuzzer's own runtime does not mix with.
find_program(OSTREVANE_CLANG clang-14 clang)
set(OSTREVANE_LIBFUZZER /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a)
if(OSTREVANE_CLANG AND EXISTS ${OSTREVANE_LIBFUZZER} AND NOT OSTREVANE_SANITIZE)
  set(OSTREVANE_FUZZING ON)
else()
  set(OSTREVANE_FUZZING OFF)
endif()

# ostrevane_fuzz_target(<name> ENTRY <function> SOURCES ... DEPS ... [SEEDS <dir>] [MAX_LEN n] [QT])
# SOURCES define `extern "C" int <function>(const uint8_t*, size_t)` and hold the code to trace;
# DEPS provide the rest. The program goes to <build>/fuzz/<name>; it runs for 4 s as a test
# (from the seeds in SEEDS, new inputs kept in <build>/fuzz/<name>.corpus), longer by hand with
# scripts/fuzz <name> <seconds>.
function(ostrevane_fuzz_target name)
  cmake_parse_arguments(ARG "QT" "ENTRY;SEEDS;MAX_LEN" "SOURCES;DEPS" ${ARGN})
  if(NOT OSTREVANE_FUZZING)
    return()
  endif()
  if(NOT ARG_MAX_LEN)
    set(ARG_MAX_LEN 4096)
  endif()
  set(harness ${CMAKE_CURRENT_BINARY_DIR}/${name}_harness.o)
  add_custom_command(OUTPUT ${harness}
    COMMAND ${OSTREVANE_CLANG} -O1 -g -fsanitize=fuzzer -DFUZZ_ENTRY=${ARG_ENTRY} -c ${PROJECT_SOURCE_DIR}/cmake/fuzz_harness.c
            -o ${harness}
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/fuzz_harness.c
    COMMENT "Compiling the fuzz harness of ${name}")
  add_executable(${name} ${ARG_SOURCES} ${harness})
  set_property(GLOBAL APPEND PROPERTY OSTREVANE_FUZZ_TARGETS ${name})
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX)
  target_compile_options(${name} PRIVATE -fsanitize-coverage=trace-cmp -D_GLIBCXX_ASSERTIONS)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} ${OSTREVANE_LIBFUZZER} ostrevane_warnings Threads::Threads
                        ${CMAKE_DL_LIBS} m)
  if(NOT ARG_QT)
    target_link_libraries(${name} PRIVATE ostrevane_native_flags)
  endif()
  set(out ${CMAKE_BINARY_DIR}/fuzz)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${out})
  set(corpus ${out}/${name}.corpus)
  set(dirs ${corpus})
  if(ARG_SEEDS)
    list(APPEND dirs ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SEEDS})
  endif()
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${name}
    COMMAND ${name} -use_value_profile=1 -max_total_time=4 -timeout=10 -rss_limit_mb=4096 -max_len=${ARG_MAX_LEN}
            -artifact_prefix=${out}/${name}- ${dirs})
  set_tests_properties(${name} PROPERTIES TIMEOUT 60 LABELS fuzz ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# A fuzz target compiles some of a library's sources again, traced, and links the library for the
# rest; the linker then takes the library's objects only for what the traced ones lack. A batch of
# the library that holds one of those sources would be taken for its other files and bring the
# untraced copy along (a duplicate definition), so those sources are compiled on their own in the
# library too. Run once every target exists, since a fuzz target may come before its library.
function(ostrevane_keep_fuzzed_sources_out_of_batches)
  get_property(fuzz_targets GLOBAL PROPERTY OSTREVANE_FUZZ_TARGETS)
  get_property(libraries GLOBAL PROPERTY OSTREVANE_LIBRARIES)
  set(fuzzed "")
  foreach(target IN LISTS fuzz_targets)
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${dir})
      list(APPEND fuzzed ${path})
    endforeach()
  endforeach()
  foreach(library IN LISTS libraries)
    get_target_property(dir ${library} SOURCE_DIR)
    get_target_property(sources ${library} SOURCES)
    foreach(source IN LISTS sources)
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${dir})
      if(path IN_LIST fuzzed)
        set_source_files_properties(${path} TARGET_DIRECTORY ${library} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
endfunction()
cmake_language(DEFER CALL ostrevane_keep_fuzzed_sources_out_of_batches)
