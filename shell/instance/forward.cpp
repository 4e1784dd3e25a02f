#include "shell/instance/forward.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/base/unique_fd.h"
#include "shell/instance/handover_wire.h"
#include "shell/instance/peer.h"

namespace ostrevane::shell {
namespace {

using Clock = std::chrono::steady_clock;

// Never waits: a local stream connect either completes at once or, when the receiver's backlog is
// full (its window thread is stuck, or earlier starts are still waiting), fails with EAGAIN. A
// blocking connect would wait there until the receiver accepts or dies, past every bound.
UniqueFd ConnectTo(const std::string& path) {
  sockaddr_un address{};
  if (path.size() >= sizeof(address.sun_path)) return UniqueFd();
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fd;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return UniqueFd();
  return fd;
}

bool IsOurInstance(int fd, const ForwardOptions& options) {
  auto peer = PeerOf(fd);
  if (!peer || peer->uid != options.uid) return false;
  auto exe = ExecutableOf(peer->pid);
  return exe && IsExpectedExecutable(*exe, options.expectedExecutable);
}

bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd item{fd, events, 0};
    int rc = ::poll(&item, 1, static_cast<int>(left.count()));
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
  }
}

// Writes the request and reads the answer, all within the answer limit.
std::optional<std::int64_t> Exchange(int fd, std::string_view request, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  std::size_t sent = 0;
  while (sent < request.size()) {
    if (!WaitFor(fd, POLLOUT, deadline)) return std::nullopt;
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return std::nullopt;
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buffer[kHandoverAnswerBytes];
  while (answer.size() < kHandoverAnswerBytes) {
    if (!WaitFor(fd, POLLIN, deadline)) return std::nullopt;
    ssize_t n = ::recv(fd, buffer, kHandoverAnswerBytes - answer.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return std::nullopt;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  return DecodeAnswer(answer);
}

}  // namespace

std::optional<std::int64_t> SendHandover(std::string_view request, const ForwardOptions& options) {
  for (int attempt = 0; attempt < options.attempts; ++attempt) {
    UniqueFd fd = ConnectTo(options.socketPath);
    if (fd && IsOurInstance(fd.get(), options)) return Exchange(fd.get(), request, options.answerLimit);
    fd.Reset();
    std::this_thread::sleep_for(options.retryDelay);
  }
  return std::nullopt;
}

bool ForwardToRunningInstance(std::u16string_view code, const ForwardOptions& options) {
  auto answer = SendHandover(EncodeCopyData(code), options);
  return answer.has_value() && *answer != 0;
}

}  // namespace ostrevane::shell
