/*
 * Identifies the process at the other end of a Unix socket: PeerOf takes the pid and uid the
 * kernel recorded, ExecutableOf reads that pid's /proc exe link, and IsExpectedExecutable matches
 * the link against a wanted path.
 */
#include "shell/instance/peer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace ostrevane::shell {

std::optional<PeerCredentials> PeerOf(int fd) {
  struct ucred cred {};
  socklen_t length = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof(cred)) return std::nullopt;
  if (cred.pid <= 0) return std::nullopt;
  return PeerCredentials{cred.pid, cred.uid};
}

std::optional<std::string> ExecutableOf(pid_t pid) {
  constexpr std::size_t kBufferBytes = 32768;
  std::vector<char> buffer(kBufferBytes);
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
  // A link that fills the whole buffer may have been cut short, so it is treated as unreadable.
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

bool IsExpectedExecutable(std::string_view actual, std::string_view expected) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (expected.empty()) return false;
  if (actual == expected) return true;
  // Example: expected "/opt/a" (6 bytes) matches "/opt/a (deleted)" (6 + 10 bytes).
  return actual.size() == expected.size() + kDeleted.size() && actual.starts_with(expected) &&
         actual.ends_with(kDeleted);
}

}  // namespace ostrevane::shell
