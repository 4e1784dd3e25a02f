/*
 * Each read or write first polls for readiness with a timeout derived from the shared atomic
 * deadline, then makes one non-blocking recv or send, looping on EINTR and EAGAIN. The deadline is
 * reloaded on every poll round, so SetDeadline from another thread applies at the next wake-up.
 */
#include "site-routing/internal/elevation/socket_stream.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>

namespace ostrevane::elevation {

namespace {

std::int64_t SteadyNanos(std::chrono::steady_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

}  // namespace

void SocketStream::SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
  // Zero means no deadline, so a real one is clamped to at least 1 ns to never be read as none.
  deadline_.store(deadline ? std::max<std::int64_t>(1, SteadyNanos(*deadline)) : 0);
}

void SocketStream::Shutdown() { ::shutdown(fd_.get(), SHUT_RDWR); }

Status SocketStream::Wait(short events) {
  for (;;) {
    int timeout = -1;
    if (std::int64_t deadline = deadline_.load(); deadline != 0) {
      std::int64_t left = deadline - SteadyNanos(std::chrono::steady_clock::now());
      if (left <= 0) return std::unexpected(Error("i/o timeout", ErrorKind::kDeadlineExceeded));
      // One millisecond is added after truncation: 2.5 ms left gives 2 + 1 = 3 ms, so poll never
      // wakes just short of the deadline and spins with 0; the value is capped at INT_MAX.
      timeout = static_cast<int>(std::min<std::int64_t>(left / 1'000'000 + 1, INT_MAX));
    }
    pollfd fds{fd_.get(), events, 0};
    int n = ::poll(&fds, 1, timeout);
    // Any returned event, hang-up and error included, counts as ready; the following recv or send
    // reports the failure.
    if (n > 0) return Ok();
    if (n < 0 && errno != EINTR) return FailErrno("poll failed");
  }
}

Result<std::size_t> SocketStream::Read(std::span<std::uint8_t> buffer) {
  for (;;) {
    if (auto ready = Wait(POLLIN); !ready) return std::unexpected(ready.error());
    ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    // Zero means the peer closed its side and is passed on as zero bytes read.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR && errno != EAGAIN) return FailErrno("socket read failed");
  }
}

Result<std::size_t> SocketStream::Write(std::span<const std::uint8_t> data) {
  for (;;) {
    if (auto ready = Wait(POLLOUT); !ready) return std::unexpected(ready.error());
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE.
    ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR && errno != EAGAIN) return FailErrno("socket write failed");
  }
}

}  // namespace ostrevane::elevation
