/*
 * Names the per-user lock file and hand-over socket after the uid, so each user gets their own
 * pair, and takes the lock through platform::sync::TryLock without waiting.
 */
#include "shell/instance/instance_lock.h"

namespace ostrevane::shell {

std::string InstanceMutexName(uid_t uid) { return "Ostrevane.Desktop." + std::to_string(uid) + ".lock"; }

Result<platform::sync::LockFile> TryLockInstance(std::string_view folder, uid_t uid) {
  return platform::sync::TryLock(folder, InstanceMutexName(uid), uid, 0700);
}

std::string HandoverSocketPath(std::string_view folder, uid_t uid) {
  return std::string(folder) + "/Ostrevane.Desktop." + std::to_string(uid) + ".sock";
}

}  // namespace ostrevane::shell
