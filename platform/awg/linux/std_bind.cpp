/*
 * Provides UDP sockets for the tunnel on Linux: one IPv4 and one IPv6 socket sharing a port. Open
 * creates them and builds a receive function for each, either a plain recvmmsg reader or a GRO
 * reader that splits coalesced buffers. Send picks the socket by the endpoint's family, and sendOn
 * sends runs of equal-sized datagrams as one segmented sendmsg, falling back to sendmmsg. mu_ is
 * held shared by Send and exclusively by Open, Close and interface binding. Close marks sockets
 * closed and shuts them down so blocked receivers return kClosed.
 */
#include "platform/awg/linux/std_bind.h"

#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif
#ifndef UDP_GRO
#define UDP_GRO 104
#endif

namespace ostrevane::platform::awg {

namespace {

// Caps datagrams per recvmmsg or sendmmsg call and per segmented run, and sizes the stack arrays
// below.
constexpr std::size_t kMaxSocketBatch = 64;
// 7 << 20 is 7340032 bytes, requested for both the receive and the send buffer.
constexpr int kSocketBuffer = 7 << 20;
// Keeps one segmented send below UDP's 65535-byte payload limit.
constexpr std::size_t kMaxGsoBytes = 65000;
// Coalesced receive buffers read per call; each holds up to 64 KB of equal-sized datagrams.
constexpr std::size_t kGroBuffers = 8;
// The GRO storage is 8 × 65535 = 524280 bytes, reused by every fill.
constexpr std::size_t kGroBufferSize = 65535;

}  // namespace

// Shared by the bind and its receive functions, so the descriptor stays open until the last owner
// lets go. closed is set by Close so receivers report kClosed instead of retrying.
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
  // IPV6_V6ONLY keeps the IPv6 socket off IPv4 traffic, so both sockets can bind the same port.
  if (family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
  // The FORCE options can exceed the system's buffer maximum but need privilege. When one fails,
  // the ordinary option is tried, and the kernel caps it at the system limit.
  for (int opt : {SO_RCVBUFFORCE, SO_SNDBUFFORCE})
    if (setsockopt(fd, SOL_SOCKET, opt, &kSocketBuffer, sizeof(kSocketBuffer)) != 0)
      setsockopt(fd, SOL_SOCKET, opt == SO_RCVBUFFORCE ? SO_RCVBUF : SO_SNDBUF, &kSocketBuffer, sizeof(kSocketBuffer));
  // The zeroed storage leaves the wildcard address, so the socket binds on every local address.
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
  // On failure the Socket's destructor closes the descriptor.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) return FailErrno("bind");
  return sock;
}

// Reads back the port actually bound, needed when port 0 let the kernel choose.
std::uint16_t localPort(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  return Endpoint::FromSockaddr(reinterpret_cast<sockaddr*>(&ss), len).port();
}

// Closed wins over any error. A negative count becomes an errno failure, and zero means nothing
// was read and the caller should try again.
Result<std::size_t> receiveFailure(StdUdpBind::Socket& sock, int got) {
  if (sock.closed.load()) return Fail(Error::OfKind(ErrorKind::kClosed));
  if (got < 0) return FailErrno("recvmmsg");
  return 0;
}

// One datagram per caller buffer, straight into it.
ReceiveFunc plainReceiver(std::shared_ptr<StdUdpBind::Socket> sock) {
  return [sock](std::span<const std::span<std::uint8_t>> packets, std::span<std::size_t> sizes,
                std::span<Endpoint> endpoints) -> Result<std::size_t> {
    // At most 64 caller buffers are used per call.
    std::size_t n = std::min(packets.size(), kMaxSocketBatch);
    mmsghdr msgs[kMaxSocketBatch];
    iovec iovs[kMaxSocketBatch];
    sockaddr_storage addrs[kMaxSocketBatch];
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
      // MSG_WAITFORONE waits for the first datagram, then takes only what is already queued.
      int got = recvmmsg(sock->fd, msgs, static_cast<unsigned>(n), MSG_WAITFORONE, nullptr);
      if (got < 0 && errno == EINTR) continue;
      // After shutdown the call returns without data, and the closed check turns that into
      // kClosed. Data read while Close runs is discarded too.
      if (got <= 0 || sock->closed.load()) {
        auto failed = receiveFailure(*sock, got);
        // An error or a nonzero count is returned, and zero goes round again.
        if (!failed || *failed) return failed;
        continue;
      }
      for (int k = 0; k < got; ++k) {
        sizes[k] = msgs[k].msg_len;
        endpoints[k] = Endpoint::FromSockaddr(reinterpret_cast<sockaddr*>(&addrs[k]), msgs[k].msg_hdr.msg_namelen);
      }
      return static_cast<std::size_t>(got);
    }
  };
}

// With UDP_GRO the kernel hands over runs of one sender's equal-sized datagrams as one buffer
// and the segment size in a control message. Read into the receiver's own buffers, then cut them
// into the caller's; what does not fit waits for the next call.
class GroReceiver {
 public:
  explicit GroReceiver(std::shared_ptr<StdUdpBind::Socket> sock)
      : sock_(std::move(sock)), storage_(kGroBuffers * kGroBufferSize) {}

  Result<std::size_t> Receive(std::span<const std::span<std::uint8_t>> packets, std::span<std::size_t> sizes,
                              std::span<Endpoint> endpoints) {
    // Loops because a fill can succeed without yielding data, for example when every buffer was
    // empty.
    while (next_ == count_) {
      auto filled = fill();
      if (!filled) return std::unexpected(filled.error());
    }
    std::size_t out = 0;
    while (out < packets.size() && next_ < count_) {
      Coalesced& c = held_[next_];
      // A 3000-byte buffer with a 1400-byte segment gives pieces of 1400, 1400 and 200.
      std::size_t len = std::min(c.segment, c.len - c.at);
      std::size_t copy = std::min(len, packets[out].size());  // longer than its buffer: truncated
      std::memcpy(packets[out].data(), c.data + c.at, copy);
      sizes[out] = copy;
      endpoints[out++] = c.from;
      // at moves by the whole segment even when the caller's buffer was shorter, so the rest of a
      // truncated datagram is dropped rather than read as the next one.
      c.at += len;
      if (c.at == c.len) ++next_;
    }
    return out;
  }

 private:
  struct Coalesced {
    const std::uint8_t* data = nullptr;
    std::size_t len = 0, segment = 0, at = 0;
    Endpoint from;
  };

  // Overwrites storage_, so it runs only once every held buffer is used up, and the held pointers
  // stay valid until then.
  Result<void> fill() {
    mmsghdr msgs[kGroBuffers] = {};
    iovec iovs[kGroBuffers];
    sockaddr_storage addrs[kGroBuffers];
    alignas(cmsghdr) char control[kGroBuffers][CMSG_SPACE(sizeof(int))];
    for (std::size_t k = 0; k < kGroBuffers; ++k) {
      iovs[k] = {storage_.data() + k * kGroBufferSize, kGroBufferSize};
      // Each message gets its own slice of storage_, its own address and its own control buffer to
      // carry the segment size.
      msgs[k].msg_hdr = {&addrs[k], sizeof(addrs[k]), &iovs[k], 1, control[k], sizeof(control[k]), 0};
    }
    int got;
    do got = recvmmsg(sock_->fd, msgs, kGroBuffers, MSG_WAITFORONE, nullptr);
    while (got < 0 && errno == EINTR && !sock_->closed.load());
    if (got <= 0 || sock_->closed.load()) {
      auto failed = receiveFailure(*sock_, got);
      if (!failed) return std::unexpected(failed.error());
      return {};
    }
    // Reset only after a successful read, so a failed fill leaves next_ == count_ and Receive
    // retries.
    count_ = next_ = 0;
    for (int k = 0; k < got; ++k) {
      Coalesced& c = held_[count_];
      c.data = storage_.data() + static_cast<std::size_t>(k) * kGroBufferSize;
      c.len = msgs[k].msg_len;
      c.segment = segmentSize(msgs[k].msg_hdr, c.len);
      c.at = 0;
      c.from = Endpoint::FromSockaddr(reinterpret_cast<sockaddr*>(&addrs[k]), msgs[k].msg_hdr.msg_namelen);
      // Empty buffers are skipped. data is still indexed by k, because held_ can run behind the
      // message index.
      if (c.len > 0) ++count_;
    }
    return {};
  }

  // Without the control message the buffer is a single datagram.
  static std::size_t segmentSize(msghdr& hdr, std::size_t len) {
    // Returns the first positive UDP_GRO value. Without one, the buffer is taken as a single
    // datagram.
    for (cmsghdr* cm = CMSG_FIRSTHDR(&hdr); cm; cm = CMSG_NXTHDR(&hdr, cm)) {
      if (cm->cmsg_level != SOL_UDP || cm->cmsg_type != UDP_GRO) continue;
      int segment = 0;
      std::memcpy(&segment, CMSG_DATA(cm), sizeof(segment));
      if (segment > 0) return static_cast<std::size_t>(segment);
    }
    return len;
  }

  std::shared_ptr<StdUdpBind::Socket> sock_;
  std::vector<std::uint8_t> storage_;
  Coalesced held_[kGroBuffers];
  std::size_t count_ = 0, next_ = 0;
};

ReceiveFunc receiver(std::shared_ptr<StdUdpBind::Socket> sock, bool gro) {
  int one = 1;
  // Falls back to the plain reader when GRO is off or the kernel refuses the option.
  if (!gro || setsockopt(sock->fd, SOL_UDP, UDP_GRO, &one, sizeof(one)) != 0) return plainReceiver(std::move(sock));
  // The reader's state lives in a shared_ptr, so every copy of the returned function shares one
  // set of held buffers.
  auto state = std::make_shared<GroReceiver>(std::move(sock));
  return [state](std::span<const std::span<std::uint8_t>> packets, std::span<std::size_t> sizes,
                 std::span<Endpoint> endpoints) { return state->Receive(packets, sizes, endpoints); };
}

}  // namespace

// gso_ starts from the options but can be switched off later by sendOn.
StdUdpBind::StdUdpBind(Options options) : options_(options), gso_(options.gso) {}

StdUdpBind::~StdUdpBind() { (void)Close(); }

Result<OpenedBind> StdUdpBind::Open(std::uint16_t port) {
  std::unique_lock lock(mu_);
  if (v4_.socket || v6_.socket) return Fail("bind already open");
  // With port 0 the system picks the IPv4 port and IPv6 must get the same one; retry on a clash.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto s4 = openSocket(AF_INET, port);
    // EAFNOSUPPORT is tolerated so that a host without IPv4 continues with IPv6 only.
    if (!s4 && s4.error().errnum() != EAFNOSUPPORT) return std::unexpected(s4.error());
    std::uint16_t actual = s4 ? localPort((*s4)->fd) : port;
    auto s6 = openSocket(AF_INET6, actual);
    // On a clash, s4 is released by continue, closing its descriptor, and the next attempt gets a
    // new port. Up to 100 attempts are made.
    if (!s6 && s6.error().errnum() == EADDRINUSE && port == 0 && s4) continue;
    if (!s4 && !s6) return std::unexpected(s6.error());
    OpenedBind opened;
    if (s4) v4_.socket = *s4;
    if (s6) v6_.socket = *s6;
    // With only an IPv6 socket, the port comes from that socket.
    if (!s4) actual = localPort((*s6)->fd);
    for (auto* f : {&v4_, &v6_}) {
      if (!f->socket) continue;
      // An interface chosen before Open is applied to the new socket here.
      if (f->if_index) {
        auto index = f->if_index;
        setsockopt(f->socket->fd, SOL_SOCKET, SO_BINDTOIFINDEX, &index, sizeof(index));
      }
      // Receivers come in IPv4-then-IPv6 order, counting only the sockets that exist.
      opened.receivers.push_back(receiver(f->socket, options_.gro));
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
    // Only the bind's reference is dropped. A receiver still holding the Socket keeps the
    // descriptor until it lets go.
    f->socket.reset();
  }
  return Ok();
}

Status StdUdpBind::bindFamily(Family& family, std::uint32_t if_index, bool blackhole) {
  std::unique_lock lock(mu_);
  // Recorded even without a socket so that a later Open applies the index. An existing socket is
  // rebound now.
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
  // Any endpoint that is not IPv6 goes to the IPv4 socket. An invalid one is rejected next.
  Family& family = endpoint.is_v6() ? v6_ : v4_;
  if (!endpoint.valid()) return Fail("invalid endpoint");
  // A blackholed family reports success without sending.
  if (family.blackhole.load()) return Ok();
  // If the other family's socket exists, the endpoint's family has no socket. If neither exists,
  // the bind is closed.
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
      // A run grows while it stays under 64 datagrams and 65000 bytes, and each added buffer is no
      // longer than the first while the one before it equals the first. Only the last can be
      // shorter. For sizes 1400, 1400, 1400, 600, 1400, the first run holds four buffers (4800
      // bytes) and the fifth starts a new run.
      while (k + run < bufs.size() && run < kMaxSocketBatch && bytes + bufs[k + run].size() <= kMaxGsoBytes &&
             bufs[k + run].size() <= bufs[k].size() && bufs[k + run - 1].size() == bufs[k].size()) {
        bytes += bufs[k + run].size();
        ++run;
      }
    }
    iovec iovs[kMaxSocketBatch];
    // iovec takes a non-const pointer, but sending only reads the bytes.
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
      // The segment size is the first buffer's length. The kernel cuts the joined payload into
      // pieces of that size, with a shorter last piece.
      std::uint16_t segment = static_cast<std::uint16_t>(bufs[k].size());
      std::memcpy(CMSG_DATA(cm), &segment, sizeof(segment));
      ssize_t sent;
      do sent = sendmsg(socket.fd, &msg, 0);
      while (sent < 0 && errno == EINTR);
      if (sent >= 0) {
        k += run;
        continue;
      }
      // These three errors mean the path cannot segment. GSO is switched off for this bind, and
      // this run falls through to sendmmsg. Any other error returns, leaving the remaining buffers
      // unsent.
      if (errno != EIO && errno != EINVAL && errno != EOPNOTSUPP) return FailErrno("sendmsg");
      gso_.store(false);  // the path cannot segment: send them one by one from now on
    }
    mmsghdr msgs[kMaxSocketBatch];
    std::memset(msgs, 0, sizeof(mmsghdr) * run);
    for (std::size_t j = 0; j < run; ++j) {
      msgs[j].msg_hdr.msg_name = &to;
      msgs[j].msg_hdr.msg_namelen = to_len;
      msgs[j].msg_hdr.msg_iov = &iovs[j];
      msgs[j].msg_hdr.msg_iovlen = 1;
    }
    std::size_t done = 0;
    while (done < run) {
      // sendmmsg can send fewer messages than asked, so the loop resumes at done.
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
