/*
 * Takes a non-blocking exclusive flock on a file inside a folder whose owner and write permissions
 * are checked first. The file is opened with openat on the checked folder's handle, so it is
 * looked up in that folder rather than through a path that could change between check and open.
 * The file's own type and owner are then checked through its descriptor before the lock is tried.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/sync/lock_file.h"

namespace ostrevane::platform::sync {

namespace {

// Creates the folder when missing, then checks through an O_NOFOLLOW handle that it is a real
// folder of `owner` that nobody else may write to.
Result<UniqueFd> OpenLockFolder(const std::string& folder, uid_t owner, mode_t mode) {
  // An existing folder is accepted, and `mode` applies only when the folder is created here.
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
    return FailErrno("cannot create lock folder");
  }
  // With O_NOFOLLOW a link in place of the folder fails here.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return FailErrno("cannot open lock folder");
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return FailErrno("cannot inspect lock folder");
  if (st.st_uid != owner || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Fail("lock folder is not private");
  }
  return dir;
}

}  // namespace

Result<LockFile> TryLock(std::string_view folder, std::string_view name, uid_t owner, mode_t folder_mode) {
  auto dir = OpenLockFolder(std::string(folder), owner, folder_mode);
  if (!dir) return std::unexpected(dir.error());
  // O_NOFOLLOW refuses a link in place of the file, so no link target is ever created. The 0600
  // mode applies only on creation.
  UniqueFd fd(::openat(dir->get(), std::string(name).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return FailErrno("cannot open lock file");
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return FailErrno("cannot inspect lock file");
  if (!S_ISREG(st.st_mode) || st.st_uid != owner) return Fail("lock file is not private");
  // LOCK_NB returns at once. EWOULDBLOCK means another open file holds the lock and becomes the
  // kLockHeld error.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return FailErrno("lock is held", kLockHeld);
    return FailErrno("cannot lock file");
  }
  return LockFile(std::move(fd));
}

Result<LockFile> TryLockTunnel(std::string_view folder) { return TryLock(folder, kTunnelLockName, ::geteuid(), 0755); }

}  // namespace ostrevane::platform::sync
