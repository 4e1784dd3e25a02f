/*
 * POSIX file helpers: creating folder chains, resolving and lexically cleaning paths, reading a
 * whole file up to a size cap, and replacing a file through a temporary written in its folder.
 * MakeDirs cleans its path before walking it, and ReplaceFile relies on a rename within one folder
 * to swap the contents in one step.
 */
#include "platform/fs/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/base/unique_fd.h"

namespace ostrevane::platform::fs {

Status MakeDirs(const std::string& path, unsigned mode) {
  std::string cleaned = Clean(path);
  // Stops at each slash and at the end: "/a/b" creates "/a" then "/a/b"; starting at 1 skips the
  // empty prefix of an absolute path.
  for (std::size_t pos = 1; pos <= cleaned.size(); ++pos) {
    if (pos != cleaned.size() && cleaned[pos] != '/') continue;
    std::string prefix = cleaned.substr(0, pos);
    // EEXIST is accepted for every prefix; whether the last one is a folder is checked after the
    // loop.
    if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return FailErrno("create folder " + prefix);
  }
  struct stat st{};
  if (::stat(cleaned.c_str(), &st) != 0) return FailErrno("stat folder " + cleaned);
  if (!S_ISDIR(st.st_mode)) return Fail("not a folder: " + cleaned);
  return Ok();
}

Result<std::string> Resolve(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return FailErrno("resolve " + path);
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// Drops only empty and "." parts, leaving ".." as is: "//a/./b/" becomes "/a/b" and "" becomes
// ".". The loop runs while pos <= size, so the last part is read.
std::string Clean(std::string_view path) {
  std::string out;
  bool absolute = !path.empty() && path.front() == '/';
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".") {
      if (!out.empty() || absolute) out += '/';
      out += part;
    }
    pos = end + 1;
  }
  if (out.empty()) return absolute ? "/" : ".";
  return out;
}

Result<std::vector<std::uint8_t>> ReadFile(const std::string& path, std::size_t max_bytes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return FailErrno("open " + path);
  std::vector<std::uint8_t> data;
  std::uint8_t buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno("read " + path);
    }
    if (n == 0) return data;
    // Checked before appending, so a file of exactly max_bytes is read whole and one byte more
    // fails.
    if (data.size() + static_cast<std::size_t>(n) > max_bytes) return Fail("file too large: " + path);
    data.insert(data.end(), buffer, buffer + n);
  }
}

namespace {

Status writeAllFd(int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno("write temporary file");
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return Ok();
}

Status syncFolder(const std::string& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return FailErrno("open folder " + dir);
  if (::fsync(fd.get()) != 0) return FailErrno("flush folder " + dir);
  return Ok();
}

}  // namespace

Status ReplaceFile(const std::string& dir, const std::string& name, std::span<const std::uint8_t> data,
                   const std::string& temp_prefix, const std::string& temp_suffix, unsigned mode) {
  std::string temp = dir + "/" + temp_prefix + "XXXXXX" + temp_suffix;
  // The suffix length tells mkostemps where the six X's sit, so the suffix stays at the end of the
  // name.
  UniqueFd fd(::mkostemps(temp.data(), static_cast<int>(temp_suffix.size()), O_CLOEXEC));
  if (!fd) return FailErrno("create temporary file");
  auto cleanup = [&] { ::unlink(temp.c_str()); };
  Status written = writeAllFd(fd.get(), data);
  if (written && ::fchmod(fd.get(), mode) != 0) written = FailErrno("set file mode");
  if (written && ::fsync(fd.get()) != 0) written = FailErrno("flush temporary file");
  // Closing through Release lets a close error be seen without the fd being closed a second time.
  if (written && ::close(fd.Release()) != 0) written = FailErrno("close temporary file");
  if (!written) {
    cleanup();
    return written;
  }
  std::string target = dir + "/" + name;
  // The temporary sits in the target's folder, so the rename swaps the file in one step.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    cleanup();
    return FailErrno("replace " + target, err);
  }
  // The rename has replaced the file: the change is made, and a failure to flush the folder
  // must not tell the caller otherwise (it would then act on the old content the file no
  // longer holds). The flush only hurries the rename to the disk.
  (void)syncFolder(dir);
  return Ok();
}

}  // namespace ostrevane::platform::fs
