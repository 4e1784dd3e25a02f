#pragma once

// Machine-wide and per-user locks held by an open file with an exclusive flock. Holding the
// returned LockFile is what holds the lock: nobody ever waits on it, and the kernel releases it
// when the holder closes the file or dies, so a crashed holder never leaves a stale lock.
//
// The folder that holds a lock file must belong to the expected owner, be a real folder (not a
// link) and be writable by nobody else; otherwise another user could swap the file under us.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/unique_fd.h"

namespace ostrevane::platform::sync {

inline constexpr std::string_view kTunnelLockFolder = "/run/ostrevane";
inline constexpr std::string_view kTunnelLockName = "tunnel.v1.lock";

// Errno of the error returned when another holder has the lock.
inline constexpr int kLockHeld = EWOULDBLOCK;

class LockFile {
 public:
  LockFile() = default;
  explicit LockFile(UniqueFd fd) : fd_(std::move(fd)) {}

  bool held() const { return fd_.valid(); }
  // Gives the lock up; a no-op when not held.
  void Release() { fd_.Reset(); }

 private:
  UniqueFd fd_;
};

// Takes `folder`/`name` without waiting. The folder is created with `folder_mode` when missing
// (its parent must exist); it must be owned by `owner`. The file is created with mode 0600. A lock
// held by anyone else (another process, or another LockFile of this one) fails with errno
// kLockHeld and the text "lock is held".
[[nodiscard]] Result<LockFile> TryLock(std::string_view folder, std::string_view name, uid_t owner,
                                       mode_t folder_mode);

// The tunnel lock of the elevated worker: one connection per machine, whoever holds it.
[[nodiscard]] Result<LockFile> TryLockTunnel(std::string_view folder = kTunnelLockFolder);

}  // namespace ostrevane::platform::sync
