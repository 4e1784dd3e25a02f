#pragma once

// Who is at the other end of a local socket, and which program it runs.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace ostrevane::shell {

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
};

// The peer of a connected Unix socket, as the kernel recorded it at connect or listen time.
std::optional<PeerCredentials> PeerOf(int fd);

// The executable a process runs (its /proc exe link), or nothing when it cannot be read.
std::optional<std::string> ExecutableOf(pid_t pid);

// True when `actual` (an exe link) names `expected`. A program whose file was replaced by an
// update still runs the old, now deleted file, and the kernel shows it with a " (deleted)"
// suffix; it is still our program in our folder. Paths compare byte for byte.
bool IsExpectedExecutable(std::string_view actual, std::string_view expected);

}  // namespace ostrevane::shell
