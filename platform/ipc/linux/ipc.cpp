/*
 * Linux side of the broker–worker channel over AF_UNIX stream sockets. Listen makes the socket in
 * a private staging folder, sets its owner and mode, starts listening and only then renames it
 * into place. Dial and Accept are the two ends; Accept polls so it can stop at a deadline or when
 * a wake descriptor becomes readable. PeerOf reads SO_PEERCRED from a connected socket, and
 * ExecutableOf and UserOf read /proc for a pid. Failures come back as Error values, and sockets
 * and the folder descriptor are opened close-on-exec.
 */
#include "platform/ipc/ipc.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace ostrevane::platform::ipc {

namespace {

Result<sockaddr_un> AddressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL, which the zeroing initialiser supplies, so a path
  // of sizeof(sun_path) bytes or more is refused. An empty path is refused as well.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return Fail("socket path too long");
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

Result<UniqueFd> NewSocket() {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return FailErrno("socket failed");
  return fd;
}

}  // namespace

Status EnsureRootFolder(const std::string& folder, mode_t mode) {
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) return FailErrno("socket folder unavailable");
  // Checking through a descriptor opened with O_NOFOLLOW and O_DIRECTORY makes a symlink or
  // non-folder at the name fail, and fstat and fchmod act on the very object that was checked.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return FailErrno("untrusted socket folder");
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return FailErrno("untrusted socket folder");
  if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Fail("untrusted socket folder");
  // mkdir applies the umask; the mode is ours to choose.
  if ((st.st_mode & 07777) != mode && ::fchmod(dir.get(), mode) != 0) return FailErrno("untrusted socket folder");
  return Ok();
}

Result<UniqueFd> Listen(const std::string& path, uid_t owner) {
  if (auto address = AddressOf(path); !address) return std::unexpected(address.error());
  const std::size_t slash = path.rfind('/');
  // "/run/x/s" gives "/run/x", "/s" gives "/" and a bare "s" gives ".".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  // The socket is made in a private folder (root's, mode 0700, whatever the umask) and given
  // its owner and mode there; only then is it renamed to its path, so a dial never meets it
  // with another owner or mode than its final ones.
  std::string staging = (folder == "/" ? "" : folder) + "/.listen-XXXXXX";
  if (::mkdtemp(staging.data()) == nullptr) return FailErrno("socket folder unavailable");
  const std::string made = staging + "/s";
  // Cleanup for failures after bind: it removes the bound socket file, then the staging folder.
  // Callers pass errno right after the failing call because unlink and rmdir may change it.
  auto fail = [&](const char* what, int err) -> Result<UniqueFd> {
    ::unlink(made.c_str());
    ::rmdir(staging.c_str());
    return FailErrno(what, err);
  };
  auto address = AddressOf(made);
  // No socket file exists yet on these early failures, so only the staging folder is removed.
  if (!address) {
    ::rmdir(staging.c_str());
    return std::unexpected(address.error());
  }
  auto fd = NewSocket();
  if (!fd) {
    ::rmdir(staging.c_str());
    return fd;
  }
  if (::bind(fd->get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
    return fail("socket bind failed", errno);
  }
  // lchown acts on the socket file itself and gives it group 0; both calls act inside the 0700
  // staging folder.
  if (::lchown(made.c_str(), owner, 0) != 0 || ::chmod(made.c_str(), 0600) != 0) {
    return fail("socket permissions failed", errno);
  }
  // Listening before the rename means a dial that finds the name is not refused for want of a
  // listener.
  if (::listen(fd->get(), 1) != 0) return fail("socket listen failed", errno);
  // Never over an existing file: that one belongs to someone else.
  if (::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    // An existing path (EEXIST from RENAME_NOREPLACE) lands here too; the new socket is discarded
    // with its staging folder.
    return fail("socket bind failed", errno);
  }
  ::rmdir(staging.c_str());
  return fd;
}

Result<UniqueFd> Accept(int listen_fd, int wake_fd, std::chrono::milliseconds limit) {
  // The deadline is fixed once, so EINTR retries and empty wakeups do not extend it.
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(Error("accept timed out", ErrorKind::kDeadlineExceeded));
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    // Only listen_fd is polled when wake_fd is negative; the timeout is clamped to fit poll's int
    // milliseconds.
    int n = ::poll(fds, wake_fd >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FailErrno("accept failed");
    // Wake is checked first, so cancellation wins when both are ready; any revents on it, error or
    // hang-up included, counts.
    if (wake_fd >= 0 && fds[1].revents != 0) return std::unexpected(Error("accept cancelled", ErrorKind::kCanceled));
    // After a poll timeout (n == 0), the next pass finds no time left and reports
    // kDeadlineExceeded.
    if (fds[0].revents == 0) continue;
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return UniqueFd(fd);
    // EAGAIN and ECONNABORTED mean the connection vanished between poll and accept, so the loop
    // waits again.
    if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) return FailErrno("accept failed");
  }
}

Result<UniqueFd> Dial(const std::string& path) {
  auto address = AddressOf(path);
  if (!address) return std::unexpected(address.error());
  auto fd = NewSocket();
  if (!fd) return fd;
  while (::connect(fd->get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
    if (errno == EINTR) continue;
    // ENOENT is a missing socket file and ECONNREFUSED a file without a listener; both map to
    // kNotFound so callers can retry.
    if (errno == ENOENT || errno == ECONNREFUSED) {
      return std::unexpected(Error("socket not ready", ErrorKind::kNotFound, errno));
    }
    return FailErrno("socket connect failed");
  }
  return fd;
}

Result<Peer> PeerOf(int fd) {
  ucred cred{};
  socklen_t size = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return FailErrno("peer credentials unavailable");
  return Peer{.pid = cred.pid, .uid = cred.uid};
}

Result<std::string> ExecutableOf(pid_t pid) {
  std::string link = pid == 0 ? "/proc/self/exe" : "/proc/" + std::to_string(pid) + "/exe";
  char buffer[PATH_MAX];
  ssize_t n = ::readlink(link.c_str(), buffer, sizeof(buffer));
  if (n < 0) return FailErrno("executable unavailable");
  // readlink silently truncates and adds no NUL, so a result that fills the whole buffer may be
  // cut short and is refused.
  if (static_cast<size_t>(n) == sizeof(buffer)) return Fail("executable path too long");
  return std::string(buffer, static_cast<size_t>(n));
}

Result<uid_t> UserOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // rfind at position 0 is a prefix test.
    if (line.rfind("Uid:", 0) != 0) continue;
    // Real, effective, saved and file-system uid.
    std::istringstream fields(line.substr(4));
    unsigned long real = 0, effective = 0;
    // The second field is the effective uid: "Uid:\t1000\t0\t0\t0" gives 0. A missing file or Uid
    // line ends in the failure below.
    if (fields >> real >> effective) return static_cast<uid_t>(effective);
  }
  return Fail("process user unavailable");
}

}  // namespace ostrevane::platform::ipc
