# Precompiled headers: one copy per family of targets that compile with the same flags.
#
# Parsing the standard library, the JSON library and the test framework was most of a C++ file's
# compile time here (a heavy test file: 42 s of CPU, 17 s with these headers precompiled). Each
# family's carrier target makes the copy once; its members reuse it. GCC takes a precompiled copy
# only when the flags it was made with match (a test that also takes a library's -fno-exceptions
# does not); otherwise it quietly reads the same headers as text, so a file always sees the same
# declarations and only the time differs.

set(ostrevane_pch_std
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <deque> <expected>
  <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <span> <sstream>
  <string> <string_view> <thread> <utility> <variant> <vector>)

# ostrevane_pch_family(<carrier> HEADERS ... DEPS ... [PIC])
function(ostrevane_pch_family carrier)
  cmake_parse_arguments(ARG "PIC" "" "HEADERS;DEPS" ${ARGN})
  add_library(${carrier} STATIC EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/pch_anchor.cpp)
  target_link_libraries(${carrier} PRIVATE ${ARG_DEPS})
  target_precompile_headers(${carrier} PRIVATE ${ARG_HEADERS})
  if(ARG_PIC)
    set_target_properties(${carrier} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
endfunction()

# The native libraries: no exceptions, position-independent.
ostrevane_pch_family(ostrevane_pch_native PIC
  HEADERS ${ostrevane_pch_std} <nlohmann/json.hpp>
  DEPS ostrevane_warnings ostrevane_native_flags nlohmann_json::nlohmann_json)

# The test programs of the native side.
ostrevane_pch_family(ostrevane_pch_test
  HEADERS ${ostrevane_pch_std} <nlohmann/json.hpp> <gtest/gtest.h> <gmock/gmock.h>
  DEPS ostrevane_warnings GTest::gtest GTest::gmock nlohmann_json::nlohmann_json)

# ostrevane_use_pch(<target> <carrier>)
function(ostrevane_use_pch target carrier)
  target_precompile_headers(${target} REUSE_FROM ${carrier})
endfunction()

# Qt targets differ in the Qt modules they take, which changes their flags, so each makes its own
# copy of the Qt headers; a target of one file and no generated code gains nothing and parses.
function(ostrevane_use_qt_pch target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(automoc ${target} AUTOMOC)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH sources count)
  if(count GREATER 1 OR automoc)
    target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch_qt.h)
  endif()
endfunction()
