#pragma once

#include <string>

#include "platform/base/error.h"

namespace ostrevane::platform::process {

// The folder of the running program's own executable (no trailing "/" unless it is the root),
// or the empty text when the path cannot be read.
std::string ExecutableDirectory();

// The process's cgroup v2 path (the "0::" line of /proc/self/cgroup, or of `cgroup_file`).
[[nodiscard]] Result<std::string> OwnCgroup(const std::string& cgroup_file = "/proc/self/cgroup");

// The folder part of a path: the last element and the separators before it removed, never the
// root itself.
std::string ParentDirectory(std::string path);

}  // namespace ostrevane::platform::process
