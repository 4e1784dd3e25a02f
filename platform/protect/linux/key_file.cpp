/*
 * Reads, creates and removes the 32-byte state key file. CreateKeyFile writes a temporary file and
 * publishes it with link(2), then returns whatever ReadKeyFile finds at the path, so every key it
 * hands out has passed the same checks as one read later.
 */
#include "platform/protect/linux/key_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/unique_fd.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/fs.h"

namespace ostrevane::platform::protect {

namespace {

// Everything before the last '/': "/a/b/state.key" gives "/a/b"; a path without '/' is returned
// whole.
std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

}  // namespace

Result<StateKey> ReadKeyFile(const std::string& path) {
  // O_NOFOLLOW makes open fail when the last path element is a symbolic link.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return FailErrno("open state key");
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return FailErrno("stat state key");
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_size != 32) return Fail("invalid state key");
  StateKey key{};
  // A single read must fill all 32 bytes; a short read is refused like a wrong size.
  if (::read(fd.get(), key.data(), key.size()) != static_cast<ssize_t>(key.size())) return Fail("invalid state key");
  return key;
}

// Publishes the new key with link(2), so two processes racing here end up with the same key.
Result<StateKey> CreateKeyFile(const std::string& path) {
  std::string dir = folderOf(path);
  if (auto st = fs::MakeDirs(dir, 0700); !st) return std::unexpected(st.error());
  StateKey key{};
  if (auto st = crypto::RandomBytes(key); !st) return std::unexpected(st.error());
  std::string temp = dir + "/.state-key-XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return FailErrno("create state key");
  bool ok = ::fchmod(fd.get(), 0600) == 0 && ::write(fd.get(), key.data(), key.size()) == 32 && ::fsync(fd.get()) == 0;
  // link fails with EEXIST when another process published first; the temporary name is unlinked
  // either way, so only the published name stays.
  int linked = ok ? ::link(temp.c_str(), path.c_str()) : -1;
  int err = errno;
  ::unlink(temp.c_str());
  if (!ok) return FailErrno("write state key", err);
  if (linked != 0 && err != EEXIST) return FailErrno("publish state key", err);
  return ReadKeyFile(path);
}

Status RemoveKeyFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return FailErrno("remove state key");
  // Anything else in the folder keeps it; only an empty folder goes.
  if (::rmdir(folderOf(path).c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT) {
    return FailErrno("remove state key folder");
  }
  return Ok();
}

}  // namespace ostrevane::platform::protect
