/*
 * Dialer opens a non-blocking, close-on-exec socket, lets the options' hook accept or reject it,
 * turns on keep-alive for streams, then connects. A stream connect still in progress is awaited on
 * POLLOUT under a child context bounded by the connect time-out. AsDialFunc wraps a copy of the
 * dialer, and PhysicalDialer builds one whose hook is Protect.
 */
#include "site-routing/internal/network/dialer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "site-routing/dns/socket_wait.h"

namespace ostrevane::network {

namespace {

// The same period is used for idle time and probe interval: with 30 s, probes start after 30 s
// idle and repeat every 30 s. Failures here are ignored.
void SetKeepAlive(int fd, std::chrono::seconds period) {
  int on = 1;
  int seconds = static_cast<int>(period.count());
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof(seconds));
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof(seconds));
}

Status AwaitConnect(int fd, const ContextPtr& ctx, Clock::Duration timeout) {
  auto [connect_ctx, cancel] = Context::WithTimeout(ctx, timeout);
  auto waited = siterouting::WaitFd(fd, POLLOUT, *connect_ctx);
  cancel();
  // An error from the caller's own context wins; only when it is still live is the failure
  // reported as the time-out.
  if (!waited) {
    if (auto err = ctx->Err()) return Fail(*err);
    return Fail(Error("dial timed out", ErrorKind::kDeadlineExceeded));
  }
  int error = 0;
  socklen_t length = sizeof(error);
  // A finished non-blocking connect reports its result through SO_ERROR, not errno.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return FailErrno("connect failed");
  if (error != 0) return FailErrno("connect failed", error);
  return Ok();
}

}  // namespace

Result<UniqueFd> Dialer::Dial(const ContextPtr& ctx, siterouting::Network network, const netaddr::AddrPort& to) const {
  if (auto err = ctx->Err()) return Fail(*err);
  auto address = to.ToSockaddr();
  if (!address) return Fail(std::move(address.error()));
  bool stream = network == siterouting::Network::kTcp;
  int type = (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC;
  UniqueFd fd(::socket(address->storage.ss_family, type, 0));
  if (!fd) return FailErrno("socket failed");
  // The hook runs before connect, so it sees the socket before any packet is sent.
  if (options_.hook && !options_.hook(fd.get())) return Fail(options_.refused_text);
  if (stream) SetKeepAlive(fd.get(), options_.keep_alive);
  if (::connect(fd.get(), address->get(), address->length) != 0) {
    // A datagram connect does not go on in the background, so any error fails at once.
    if (errno != EINPROGRESS || !stream) return FailErrno("connect failed");
    if (auto connected = AwaitConnect(fd.get(), ctx, options_.connect_timeout); !connected) {
      return Fail(std::move(connected.error()));
    }
  }
  return fd;
}

siterouting::DialFunc Dialer::AsDialFunc() const {
  // Captures a copy, so the function outlives this Dialer.
  return [self = *this](const ContextPtr& ctx, siterouting::Network network, const netaddr::AddrPort& to) {
    return self.Dial(ctx, network, to);
  };
}

Dialer PhysicalDialer(const Physical& physical) {
  DialerOptions options;
  options.hook = [physical](int fd) { return Protect(physical, fd); };
  return Dialer(std::move(options));
}

}  // namespace ostrevane::network
