#include "platform/netstack/linux/udp_forwarder.h"

#include <sys/socket.h>

#include "platform/netstack/linux/setup.h"

namespace ostrevane::platform::netstack {
namespace {

class Request final : public UDPRequest {
 public:
  Request(std::shared_ptr<UDPForwarder> forwarder, FlowId id, std::span<const std::uint8_t> datagram)
      : forwarder_(std::move(forwarder)), id_(std::move(id)), datagram_(datagram.begin(), datagram.end()) {}
  const FlowId& ID() const override { return id_; }
  Result<std::unique_ptr<conn::Conn>> CreateEndpoint() override {
    if (used_) return Fail("datagram already delivered");
    used_ = true;
    return forwarder_->CreateEndpoint(id_, datagram_);
  }

 private:
  std::shared_ptr<UDPForwarder> forwarder_;
  FlowId id_;
  std::vector<std::uint8_t> datagram_;
  bool used_ = false;
};

// The socket of an endpoint, which leaves the forwarder's table when it closes.
class Endpoint final : public conn::Conn {
 public:
  Endpoint(std::unique_ptr<conn::SocketConn> socket, std::weak_ptr<UDPForwarder> forwarder, FlowId id)
      : socket_(std::move(socket)), forwarder_(std::move(forwarder)), id_(std::move(id)) {}
  ~Endpoint() override { Close(); }

  Result<std::size_t> Read(std::span<std::uint8_t> buf) override { return socket_->Read(buf); }
  Status Write(std::span<const std::uint8_t> data) override { return socket_->Write(data); }
  Status CloseWrite() override { return socket_->CloseWrite(); }
  void Close() override {
    auto forwarder = forwarder_.lock();
    if (forwarder && !forgotten_.exchange(true)) {
      forwarder->Forget(id_, *socket_);
      return;
    }
    socket_->Close();
  }
  void SetReadDeadline(conn::Deadline deadline) override { socket_->SetReadDeadline(deadline); }
  void SetWriteDeadline(conn::Deadline deadline) override { socket_->SetWriteDeadline(deadline); }
  netaddr::AddrPort LocalAddr() const override { return id_.local; }
  netaddr::AddrPort RemoteAddr() const override { return id_.remote; }

 private:
  std::unique_ptr<conn::SocketConn> socket_;
  std::weak_ptr<UDPForwarder> forwarder_;
  FlowId id_;
  std::atomic<bool> forgotten_{false};
};

Result<UniqueFd> endpointSocket(const FlowId& id) {
  auto fd = MakeSocket(id.local.addr().Is4() ? AF_INET : AF_INET6, SOCK_DGRAM, true);
  if (!fd) return fd;
  auto local = id.local.ToSockaddr();
  auto remote = id.remote.ToSockaddr();
  if (!local || !remote) return Fail("endpoint address");
  if (::bind(fd->get(), local->get(), local->length) != 0) return FailErrno("bind endpoint");
  if (::connect(fd->get(), remote->get(), remote->length) != 0) return FailErrno("connect endpoint");
  return fd;
}

}  // namespace

UDPForwarder::UDPForwarder(std::shared_ptr<Link> link, NetNamespace* ns, conn::SocketConnOptions conn_options)
    : link_(std::move(link)), conn_options_(std::move(conn_options)), ns_(ns) {}

void UDPForwarder::SetHandler(UDPHandler handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

bool UDPForwarder::Handle(std::span<const std::uint8_t> packet, const FlowId& id) {
  UDPHandler handler;
  {
    std::lock_guard lock(mu_);
    if (ns_ == nullptr) return true;
    if (endpoints_.contains(id)) {
      // Injected under the lock Forget takes: found and delivered as one step, the datagram
      // reaches the endpoint's socket before a Forget can take it away.
      (void)link_->Inject(packet);
      return true;
    }
    if (!handler_) return true;
    handler = handler_;
  }
  handler(std::make_unique<Request>(shared_from_this(), id, packet));
  return true;
}

Result<std::unique_ptr<conn::Conn>> UDPForwarder::CreateEndpoint(const FlowId& id,
                                                                 std::span<const std::uint8_t> datagram) {
  std::lock_guard lock(mu_);
  if (ns_ == nullptr) return Fail(Error("stack closed", ErrorKind::kClosed));
  if (endpoints_.contains(id)) {
    // Another datagram of the flow made the endpoint first; this one goes to it.
    (void)link_->Inject(datagram);
    return Fail("flow has an endpoint");
  }
  auto fd = ns_->RunResult([&] { return endpointSocket(id); });
  if (!fd) return std::unexpected(fd.error());
  auto socket = conn::SocketConn::Adopt(std::move(*fd), conn_options_);
  if (!socket) return std::unexpected(socket.error());
  endpoints_.insert(id);
  auto endpoint = std::make_unique<Endpoint>(std::move(*socket), weak_from_this(), id);
  (void)link_->Inject(datagram);
  return std::unique_ptr<conn::Conn>(std::move(endpoint));
}

void UDPForwarder::Forget(const FlowId& id, conn::Conn& socket) {
  // Out of the table before the socket goes, and both before the next datagram is looked at: a
  // datagram of the flow arriving meanwhile starts a new request instead of going to the kernel
  // with no socket to take it, where it would be dropped.
  std::lock_guard lock(mu_);
  endpoints_.erase(id);
  socket.Close();
}

void UDPForwarder::Close() {
  std::lock_guard lock(mu_);
  ns_ = nullptr;
  handler_ = nullptr;
  endpoints_.clear();
}

}  // namespace ostrevane::platform::netstack
