#include "platform/awg/linux/std_bind.h"

#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif

namespace ostrevane::platform::awg {

namespace {

constexpr std::size_t kMaxBatch = 64;
constexpr int kSocketBuffer = 7 << 20;
constexpr std::size_t kMaxGsoBytes = 65000;

}  // namespace

struct StdUdpBind::Socket {
  int fd = -1;
  int family = 0;
  std::atomic<bool> closed{false};
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

Result<std::shared_ptr<StdUdpBind::Socket>> openSocket(int family, std::uint16_t port) {
  int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return FailErrno("socket");
  auto sock = std::make_shared<StdUdpBind::Socket>();
  sock->fd = fd;
  sock->family = family;
  int one = 1;
  if (family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
  for (int opt : {SO_RCVBUFFORCE, SO_SNDBUFFORCE})
    if (setsockopt(fd, SOL_SOCKET, opt, &kSocketBuffer, sizeof(kSocketBuffer)) != 0)
      setsockopt(fd, SOL_SOCKET, opt == SO_RCVBUFFORCE ? SO_RCVBUF : SO_SNDBUF, &kSocketBuffer, sizeof(kSocketBuffer));
  sockaddr_storage ss{};
  socklen_t len;
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    len = sizeof(*in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    len = sizeof(*in6);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) return FailErrno("bind");
  return sock;
}

std::uint16_t localPort(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  return Endpoint::FromSockaddr(reinterpret_cast<sockaddr*>(&ss), len).port();
}

ReceiveFunc receiver(std::shared_ptr<StdUdpBind::Socket> sock) {
  return [sock](std::span<const std::span<std::uint8_t>> packets, std::span<std::size_t> sizes,
                std::span<Endpoint> endpoints) -> Result<std::size_t> {
    std::size_t n = std::min(packets.size(), kMaxBatch);
    mmsghdr msgs[kMaxBatch];
    iovec iovs[kMaxBatch];
    sockaddr_storage addrs[kMaxBatch];
    std::memset(msgs, 0, sizeof(mmsghdr) * n);
    for (std::size_t k = 0; k < n; ++k) {
      iovs[k] = {packets[k].data(), packets[k].size()};
      msgs[k].msg_hdr.msg_iov = &iovs[k];
      msgs[k].msg_hdr.msg_iovlen = 1;
      msgs[k].msg_hdr.msg_name = &addrs[k];
      msgs[k].msg_hdr.msg_namelen = sizeof(addrs[k]);
    }
    for (;;) {
      if (sock->closed.load()) return Fail(Error::OfKind(ErrorKind::kClosed));
      int got = recvmmsg(sock->fd, msgs, static_cast<unsigned>(n), MSG_WAITFORONE, nullptr);
      if (got < 0 && errno == EINTR) continue;
      if (sock->closed.load()) return Fail(Error::OfKind(ErrorKind::kClosed));
      if (got < 0) return FailErrno("recvmmsg");
      if (got == 0) continue;
      for (int k = 0; k < got; ++k) {
        sizes[k] = msgs[k].msg_len;
        endpoints[k] = Endpoint::FromSockaddr(reinterpret_cast<sockaddr*>(&addrs[k]), msgs[k].msg_hdr.msg_namelen);
      }
      return static_cast<std::size_t>(got);
    }
  };
}

}  // namespace

StdUdpBind::StdUdpBind() = default;

StdUdpBind::~StdUdpBind() { (void)Close(); }

Result<OpenedBind> StdUdpBind::Open(std::uint16_t port) {
  std::unique_lock lock(mu_);
  if (v4_.socket || v6_.socket) return Fail("bind already open");
  // With port 0 the system picks the IPv4 port and IPv6 must get the same one; retry on a clash.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto s4 = openSocket(AF_INET, port);
    if (!s4 && s4.error().errnum() != EAFNOSUPPORT) return std::unexpected(s4.error());
    std::uint16_t actual = s4 ? localPort((*s4)->fd) : port;
    auto s6 = openSocket(AF_INET6, actual);
    if (!s6 && s6.error().errnum() == EADDRINUSE && port == 0 && s4) continue;
    if (!s4 && !s6) return std::unexpected(s6.error());
    OpenedBind opened;
    if (s4) v4_.socket = *s4;
    if (s6) v6_.socket = *s6;
    if (!s4) actual = localPort((*s6)->fd);
    for (auto* f : {&v4_, &v6_}) {
      if (!f->socket) continue;
      if (f->if_index) {
        auto index = f->if_index;
        setsockopt(f->socket->fd, SOL_SOCKET, SO_BINDTOIFINDEX, &index, sizeof(index));
      }
      opened.receivers.push_back(receiver(f->socket));
    }
    opened.port = actual;
    return opened;
  }
  return FailErrno("bind", EADDRINUSE);
}

Status StdUdpBind::Close() {
  std::unique_lock lock(mu_);
  for (auto* f : {&v4_, &v6_}) {
    if (!f->socket) continue;
    f->socket->closed.store(true);
    ::shutdown(f->socket->fd, SHUT_RDWR);  // wakes a blocked recvmmsg
    f->socket.reset();
  }
  return Ok();
}

Status StdUdpBind::bindFamily(Family& family, std::uint32_t if_index, bool blackhole) {
  std::unique_lock lock(mu_);
  family.if_index = if_index;
  family.blackhole.store(blackhole);
  if (!family.socket) return Ok();
  if (setsockopt(family.socket->fd, SOL_SOCKET, SO_BINDTOIFINDEX, &if_index, sizeof(if_index)) != 0)
    return FailErrno("bind socket to interface");
  return Ok();
}

Status StdUdpBind::BindSocketToInterface4(std::uint32_t if_index, bool blackhole) {
  return bindFamily(v4_, if_index, blackhole);
}

Status StdUdpBind::BindSocketToInterface6(std::uint32_t if_index, bool blackhole) {
  return bindFamily(v6_, if_index, blackhole);
}

Status StdUdpBind::Send(std::span<const std::span<const std::uint8_t>> bufs, const Endpoint& endpoint) {
  std::shared_lock lock(mu_);
  Family& family = endpoint.is_v6() ? v6_ : v4_;
  if (!endpoint.valid()) return Fail("invalid endpoint");
  if (family.blackhole.load()) return Ok();
  if (!family.socket) return v4_.socket || v6_.socket ? Fail("no socket for endpoint family") : Fail(Error::OfKind(ErrorKind::kClosed));
  return sendOn(*family.socket, bufs, endpoint);
}

// Runs of equal-sized datagrams (the last may be shorter) go out as one segmented send; the
// rest in one sendmmsg.
Status StdUdpBind::sendOn(Socket& socket, std::span<const std::span<const std::uint8_t>> bufs, const Endpoint& endpoint) {
  sockaddr_storage to;
  socklen_t to_len = endpoint.ToSockaddr(&to);
  std::size_t k = 0;
  while (k < bufs.size()) {
    std::size_t run = 1, bytes = bufs[k].size();
    if (gso_.load(std::memory_order_relaxed)) {
      while (k + run < bufs.size() && run < kMaxBatch && bytes + bufs[k + run].size() <= kMaxGsoBytes &&
             bufs[k + run].size() <= bufs[k].size() && bufs[k + run - 1].size() == bufs[k].size()) {
        bytes += bufs[k + run].size();
        ++run;
      }
    }
    iovec iovs[kMaxBatch];
    for (std::size_t j = 0; j < run; ++j) iovs[j] = {const_cast<std::uint8_t*>(bufs[k + j].data()), bufs[k + j].size()};
    if (run > 1) {
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
      msghdr msg{};
      msg.msg_name = &to;
      msg.msg_namelen = to_len;
      msg.msg_iov = iovs;
      msg.msg_iovlen = run;
      msg.msg_control = control;
      msg.msg_controllen = sizeof(control);
      cmsghdr* cm = CMSG_FIRSTHDR(&msg);
      cm->cmsg_level = SOL_UDP;
      cm->cmsg_type = UDP_SEGMENT;
      cm->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
      std::uint16_t segment = static_cast<std::uint16_t>(bufs[k].size());
      std::memcpy(CMSG_DATA(cm), &segment, sizeof(segment));
      ssize_t sent;
      do sent = sendmsg(socket.fd, &msg, 0);
      while (sent < 0 && errno == EINTR);
      if (sent >= 0) {
        k += run;
        continue;
      }
      if (errno != EIO && errno != EINVAL && errno != EOPNOTSUPP) return FailErrno("sendmsg");
      gso_.store(false);  // the path cannot segment: send them one by one from now on
    }
    mmsghdr msgs[kMaxBatch];
    std::memset(msgs, 0, sizeof(mmsghdr) * run);
    for (std::size_t j = 0; j < run; ++j) {
      msgs[j].msg_hdr.msg_name = &to;
      msgs[j].msg_hdr.msg_namelen = to_len;
      msgs[j].msg_hdr.msg_iov = &iovs[j];
      msgs[j].msg_hdr.msg_iovlen = 1;
    }
    std::size_t done = 0;
    while (done < run) {
      int sent = sendmmsg(socket.fd, msgs + done, static_cast<unsigned>(run - done), 0);
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0) return FailErrno("sendmmsg");
      done += static_cast<std::size_t>(sent);
    }
    k += run;
  }
  return Ok();
}

}  // namespace ostrevane::platform::awg
