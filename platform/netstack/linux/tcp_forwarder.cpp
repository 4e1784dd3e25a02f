/*
 * Holds each new TCP flow's SYN until a handler decides, then lets the kernel finish the handshake
 * on a transparent listener. Hold stores the SYN and hands out a Request. CreateEndpoint goes to
 * Release, which injects the SYN and waits until the acceptor thread matches the accepted socket
 * by its 4-tuple. Complete, or destroying the Request, goes to Refuse. Shared state lives under
 * mu_; after Close, Release fails.
 */
#include "platform/netstack/linux/tcp_forwarder.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace ostrevane::platform::netstack {
namespace {

// How long a released SYN may take to become a connection: the kernel resends its SYN-ACK for
// about as long before it gives the request up.
constexpr auto kHandshakeTimeout = std::chrono::seconds(30);

class Request final : public TCPRequest {
 public:
  Request(std::shared_ptr<TCPForwarder> forwarder, FlowId id) : forwarder_(std::move(forwarder)), id_(std::move(id)) {}
  // A request dropped undecided discards its held SYN silently and frees its place against
  // max_in_flight.
  ~Request() override {
    if (!decided_) forwarder_->Refuse(id_, false);
  }
  const FlowId& ID() const override { return id_; }
  Result<std::unique_ptr<conn::Conn>> CreateEndpoint() override {
    if (decided_) return Fail("connection request already answered");
    decided_ = true;
    return forwarder_->Release(id_);
  }
  void Complete(bool reset) override {
    if (decided_) return;
    decided_ = true;
    forwarder_->Refuse(id_, reset);
  }

 private:
  std::shared_ptr<TCPForwarder> forwarder_;
  FlowId id_;
  bool decided_ = false;
};

// Builds the flow key from the local and peer addresses. For a socket accepted through tproxy the
// local address is the original destination, so the key matches the one the SYN was held under.
Result<FlowId> acceptedFlow(int fd) {
  sockaddr_storage local{}, remote{};
  socklen_t local_length = sizeof local, remote_length = sizeof remote;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0) return FailErrno("getsockname");
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_length) != 0) return FailErrno("getpeername");
  auto l = netaddr::AddrPort::FromSockaddr(reinterpret_cast<sockaddr*>(&local), local_length);
  auto r = netaddr::AddrPort::FromSockaddr(reinterpret_cast<sockaddr*>(&remote), remote_length);
  if (!l || !r) return Fail("accepted address");
  return Unzoned(FlowId{*l, *r});
}

// A connection nobody waits for any more is reset, not finished: the system must not believe
// the flow stands.
void resetClose(UniqueFd fd) {
  // Linger on with a zero timeout makes the close at the end of this function send a RST instead
  // of finishing the connection.
  linger hard{1, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

}  // namespace

Result<std::shared_ptr<TCPForwarder>> TCPForwarder::Start(std::shared_ptr<Link> link, Listeners listeners,
                                                          conn::SocketConnOptions conn_options) {
  auto stop = conn::EventFd::Make();
  if (!stop) return std::unexpected(stop.error());
  std::shared_ptr<TCPForwarder> forwarder(
      new TCPForwarder(std::move(link), std::move(listeners), std::move(*stop), std::move(conn_options)));
  // The thread gets a raw pointer and no ownership; Close, which the destructor also runs, joins
  // it before the members are destroyed.
  forwarder->acceptor_ = std::jthread([raw = forwarder.get()](std::stop_token stop) { raw->AcceptRoutine(stop); });
  return forwarder;
}

TCPForwarder::TCPForwarder(std::shared_ptr<Link> link, Listeners listeners, conn::EventFd stop,
                           conn::SocketConnOptions conn_options)
    : link_(std::move(link)),
      listeners_(std::move(listeners)),
      stop_event_(std::move(stop)),
      conn_options_(std::move(conn_options)) {}

TCPForwarder::~TCPForwarder() { Close(); }

void TCPForwarder::SetHandler(TCPForwarderOptions options, TCPHandler handler) {
  std::lock_guard lock(mu_);
  max_in_flight_ = options.max_in_flight;
  handler_ = std::move(handler);
}

bool TCPForwarder::Hold(std::span<const std::uint8_t> packet, const FlowId& id, const TCPSegment& syn) {
  TCPHandler handler;
  {
    std::lock_guard lock(mu_);
    // Returning true drops the packet: after Close, for a retransmitted SYN whose request is still
    // held, with no handler (after a RST), or at the in-flight limit. A released entry gives
    // false, so the stack injects the retransmission.
    if (closed_) return true;
    if (auto it = entries_.find(id); it != entries_.end()) return !it->second.released;
    if (!handler_) {
      resetLocked(id, syn.seq);
      return true;
    }
    if (static_cast<int>(entries_.size()) >= max_in_flight_) return true;
    entries_.emplace(id, Entry{.syn = {packet.begin(), packet.end()}, .seq = syn.seq});
    handler = handler_;
  }
  // The handler runs outside the lock, since answering the request takes mu_ again.
  handler(std::make_unique<Request>(shared_from_this(), id));
  return true;
}

void TCPForwarder::resetLocked(const FlowId& id, std::uint32_t seq) {
  // A SYN uses one sequence number, so the RST acknowledges seq+1: a SYN with seq 1000 gets ack
  // 1001, and seq 4294967295 wraps to ack 0.
  link_->Emit(BuildTCP({.source = id.local, .destination = id.remote, .seq = 0, .ack = seq + 1,
                        .flags = kTCPRst | kTCPAck}));
}

void TCPForwarder::Refuse(const FlowId& id, bool reset) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  // A released entry belongs to the waiting Release, so a late refusal leaves it alone.
  if (it == entries_.end() || it->second.released) return;
  if (reset && !closed_) resetLocked(id, it->second.seq);
  entries_.erase(it);
}

Result<std::unique_ptr<conn::Conn>> TCPForwarder::Release(const FlowId& id) {
  std::unique_lock lock(mu_);
  auto it = entries_.find(id);
  if (closed_) return Fail(Error("stack closed", ErrorKind::kClosed));
  if (it == entries_.end()) return Fail("connection request gone");
  it->second.released = true;
  // A failed injection frees the entry at once, since nothing would ever be accepted for it.
  if (auto ok = link_->Inject(it->second.syn); !ok) {
    entries_.erase(it);
    return std::unexpected(ok.error());
  }
  auto deadline = std::chrono::steady_clock::now() + kHandshakeTimeout;
  // Waits up to 30 seconds for acceptOne to store the socket, and wakes early when Close sets
  // closed_.
  accepted_.wait_until(lock, deadline, [&] { return closed_ || entries_.at(id).accepted.valid(); });
  if (closed_) return Fail(Error("stack closed", ErrorKind::kClosed));
  // The entry goes whether or not a socket came, so a timeout also frees its slot; the lock is
  // dropped before the socket is set up.
  UniqueFd fd = std::move(entries_.at(id).accepted);
  entries_.erase(id);
  lock.unlock();
  if (!fd) return Fail("handshake timed out");
  int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto conn = conn::SocketConn::Adopt(std::move(fd), conn_options_);
  if (!conn) return std::unexpected(conn.error());
  return std::unique_ptr<conn::Conn>(std::move(*conn));
}

void TCPForwarder::AcceptRoutine(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd fds[3] = {{listeners_.v4.get(), POLLIN, 0}, {listeners_.v6.get(), POLLIN, 0}, {stop_event_.fd(), POLLIN, 0}};
    if (!conn::PollFor(fds, nullptr)) return;
    if (fds[2].revents) return;
    if (fds[0].revents & POLLIN) acceptOne(listeners_.v4.get());
    if (fds[1].revents & POLLIN) acceptOne(listeners_.v6.get());
  }
}

void TCPForwarder::acceptOne(int listener) {
  UniqueFd fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!fd) return;
  auto id = acceptedFlow(fd.get());
  std::lock_guard lock(mu_);
  auto it = id ? entries_.find(*id) : entries_.end();
  // An accepted connection with an unreadable address, no released entry, or an entry that already
  // holds a socket is reset rather than kept.
  if (it == entries_.end() || !it->second.released || it->second.accepted.valid()) {
    resetClose(std::move(fd));
    return;
  }
  it->second.accepted = std::move(fd);
  accepted_.notify_all();
}

void TCPForwarder::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    handler_ = nullptr;
    // Wakes every waiting Release before the thread is stopped, so none waits out its 30 seconds.
    accepted_.notify_all();
  }
  stop_event_.Signal();
  acceptor_.request_stop();
  if (acceptor_.joinable()) acceptor_.join();
  // Entries and listeners go only after the join, so the acceptor never polls or accepts on a
  // closed listener.
  std::lock_guard lock(mu_);
  entries_.clear();
  listeners_.v4.Reset();
  listeners_.v6.Reset();
}

}  // namespace ostrevane::platform::netstack
