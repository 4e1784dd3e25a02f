#pragma once

// The private channel between the broker and its elevated worker: a Unix stream socket in a
// root-owned folder, made by the worker and reachable only by root and the broker's user. Each
// side learns who is at the other end from the kernel (the peer's pid and uid at connect time),
// and the executable behind a pid from /proc.

#include <sys/types.h>

#include <chrono>
#include <string>

#include "platform/base/error.h"
#include "platform/base/unique_fd.h"

namespace ostrevane::platform::ipc {

struct Peer {
  pid_t pid = 0;
  uid_t uid = 0;
};

// Makes `folder` (mode given, owned by root) when missing; an existing one must be a real folder
// owned by root that nobody else may write to ("untrusted socket folder").
[[nodiscard]] Status EnsureRootFolder(const std::string& folder, mode_t mode);

// A listening socket at `path` (which must not exist yet), the file owned by `owner` with mode
// 0600, with a backlog of one.
[[nodiscard]] Result<UniqueFd> Listen(const std::string& path, uid_t owner);

// Waits until a connection arrives, `wake_fd` (-1: none) becomes readable, or `limit` passes.
// Errors: kDeadlineExceeded for the limit, kCanceled for wake_fd.
[[nodiscard]] Result<UniqueFd> Accept(int listen_fd, int wake_fd, std::chrono::milliseconds limit);

// Connects to the socket at `path`. A socket that does not exist yet or does not listen yet fails
// with kind kNotFound.
[[nodiscard]] Result<UniqueFd> Dial(const std::string& path);

// The process at the other end, as the kernel recorded it when the connection was made.
[[nodiscard]] Result<Peer> PeerOf(int fd);

// The executable of a process (`/proc/<pid>/exe`), and the effective uid it runs as.
[[nodiscard]] Result<std::string> ExecutableOf(pid_t pid);
[[nodiscard]] Result<uid_t> UserOf(pid_t pid);

}  // namespace ostrevane::platform::ipc
