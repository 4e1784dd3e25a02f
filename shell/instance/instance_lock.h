#pragma once

// The single-instance lock of one user: an exclusive flock on "Ostrevane.Desktop.<uid>.lock" in
// the runtime folder. Holding the returned LockFile is holding the instance; the kernel drops it
// when the holder ends, cleanly or not, so a killed instance never blocks the next start. The
// file is opened close-on-exec, so no child (the native host) can keep it alive.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/sync/lock_file.h"

namespace ostrevane::shell {

// The lock file's name for a user.
std::string InstanceMutexName(uid_t uid);

// Takes the lock in `folder` without waiting. Another holder fails with errno
// platform::sync::kLockHeld.
[[nodiscard]] Result<platform::sync::LockFile> TryLockInstance(std::string_view folder, uid_t uid);

// The hand-over socket's path in the runtime folder.
std::string HandoverSocketPath(std::string_view folder, uid_t uid);

}  // namespace ostrevane::shell
