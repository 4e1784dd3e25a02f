/*
 * Builds and runs a stack on a private kernel network namespace. Make checks the MTU, starts the
 * namespace thread, and sets the link up inside it. For promiscuous stacks it also makes the
 * transparent listeners. It then wraps the TUN in a shared Link and starts the forwarders only
 * when listeners exist, so tcp_ and udp_ are either both set or both null. Inject and InjectFrame
 * route packets between the forwarders and the link. The read calls go straight to the link. Dials
 * make their socket on the namespace thread and connect from the caller's thread.
 */
#include "platform/netstack/linux/kernel_stack.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "platform/netstack/linux/setup.h"
#include "platform/netstack/packet.h"

namespace ostrevane::platform::netstack {
namespace {

constexpr int kMinMTU = 68;
constexpr int kMaxMTU = 65535;

}  // namespace

// Make returns the concrete type; this only upcasts it to the interface's unique_ptr.
Result<std::unique_ptr<Stack>> Stack::Create(const Options& options) {
  auto stack = KernelStack::Make(options);
  if (!stack) return std::unexpected(stack.error());
  return std::unique_ptr<Stack>(std::move(*stack));
}

KernelStack::KernelStack(const Options& options) : options_(options) {}

KernelStack::~KernelStack() { Close(); }

Result<std::unique_ptr<KernelStack>> KernelStack::Make(const Options& options) {
  // The range check runs before any namespace or thread exists, so a bad MTU costs nothing to
  // reject.
  if (options.mtu < kMinMTU || options.mtu > kMaxMTU) return Fail("invalid MTU");
  // new rather than make_unique because the constructor is private. From here on, an early return
  // destroys the stack, and its destructor's Close tears down whatever was built so far.
  std::unique_ptr<KernelStack> stack(new KernelStack(options));
  auto ns = NetNamespace::Create();
  if (!ns) return std::unexpected(ns.error());
  stack->ns_ = std::move(*ns);
  // Netlink and sockets belong to the namespace of the thread that opens them, so setup runs on
  // the namespace thread. RunResult turns a stopped namespace into a kClosed error.
  auto link = stack->ns_->RunResult([&] { return SetUpLink(options); });
  if (!link) return std::unexpected(link.error());
  std::optional<Listeners> listeners;
  if (options.promiscuous) {
    auto made = stack->ns_->RunResult([&] { return SetUpTransparent(*link); });
    if (!made) return std::unexpected(made.error());
    listeners = std::move(*made);
  }
  auto shared = Link::Make(std::move(link->tun));
  if (!shared) return std::unexpected(shared.error());
  stack->link_ = std::move(*shared);
  // Forwarded connections join conns_, so Close also closes them along with dialed ones.
  conn::SocketConnOptions conn_options{.clock = options.clock, .group = stack->conns_};
  // Both forwarders are created together here, which lets forward use udp_ after checking only
  // tcp_.
  if (listeners) {
    auto tcp = TCPForwarder::Start(stack->link_, std::move(*listeners), conn_options);
    if (!tcp) return std::unexpected(tcp.error());
    stack->tcp_ = std::move(*tcp);
    stack->udp_ = std::make_shared<UDPForwarder>(stack->link_, stack->ns_.get(), conn_options);
  }
  return stack;
}

bool KernelStack::forward(std::span<const std::uint8_t> packet) {
  auto transport = ParseTransport(packet);
  if (!transport || transport->later_fragment) return false;
  Ports ports;
  if (transport->protocol == kProtoTCP) {
    TCPSegment segment;
    if (!ReadTCP(transport->payload, segment)) return false;
    // Only a bare SYN opens a flow. For example, SYN|ACK masks to a value that is not kTCPSyn and
    // returns false, so it goes to the kernel like any other segment.
    if ((segment.flags & (kTCPSyn | kTCPAck | kTCPRst)) != kTCPSyn) return false;
    if (!ReadPorts(packet, *transport, ports)) return false;
    // The packet is travelling towards the stack, so its destination is the local end of the flow
    // and its source the remote one.
    return tcp_->Hold(packet, FlowId{ports.destination, ports.source}, segment);
  }
  if (transport->protocol == kProtoUDP) {
    if (!ReadPorts(packet, *transport, ports)) return false;
    return udp_->Handle(packet, FlowId{ports.destination, ports.source});
  }
  return false;
}

Status KernelStack::Inject(std::span<const std::uint8_t> packet) {
  if (closed_.Done()) return Fail(Error("stack closed", ErrorKind::kClosed));
  // tcp_ is set only on promiscuous stacks; others send everything to the link unparsed.
  if (tcp_ && forward(packet)) return Ok();
  return link_->Inject(packet);
}

Result<std::vector<std::uint8_t>> KernelStack::Next(const Context& ctx) { return link_->Next(ctx); }

// True for a frame a forwarder may want: UDP, or TCP with SYN (a malformed one counts too, so it
// takes the checked plain path).
bool KernelStack::forwardable(std::span<const std::uint8_t> packet) {
  // Unlike forward, any SYN counts here, with or without ACK, so this test only decides whether to
  // cut the frame. The cut pieces still pass through forward one by one via Inject.
  auto transport = ParseTransport(packet);
  if (!transport) return true;
  if (transport->protocol == kProtoUDP) return true;
  if (transport->protocol != kProtoTCP || transport->later_fragment) return false;
  TCPSegment segment;
  return !ReadTCP(transport->payload, segment) || (segment.flags & kTCPSyn);
}

Status KernelStack::InjectFrame(const offload::VirtioHeader& header, std::span<const std::uint8_t> packet) {
  if (closed_.Done()) return Fail(Error("stack closed", ErrorKind::kClosed));
  if (tcp_ && forwardable(packet)) {
    // An all-zero header means the frame already holds one plain packet, so cutting would add
    // nothing.
    if (header == offload::VirtioHeader{}) return Inject(packet);
    // The base version cuts the frame and calls the virtual Inject for each piece, which brings
    // every piece back through this class's forward.
    return Stack::InjectFrame(header, packet);
  }
  // Frames no forwarder can want keep their header, so the kernel receives GSO frames whole.
  return link_->InjectFrame(header, packet);
}

Result<std::size_t> KernelStack::NextFrame(const Context& ctx, std::span<std::uint8_t> frame) {
  return link_->NextFrame(ctx, frame);
}

Result<std::size_t> KernelStack::NextBatch(const Context& ctx, std::span<const std::span<std::uint8_t>> bufs,
                                           std::span<std::size_t> sizes, std::size_t offset) {
  return link_->NextBatch(ctx, bufs, sizes, offset);
}

Result<UniqueFd> KernelStack::DialSocket(const Context& ctx, bool stream, const netaddr::AddrPort& to) {
  int family = to.addr().Is4() ? AF_INET : AF_INET6;
  int type = stream ? SOCK_STREAM : SOCK_DGRAM;
  // Only the socket's creation needs the namespace thread; the connect below runs on the caller's
  // thread and still uses the namespace the socket was made in.
  auto fd = ns_->RunResult([&] { return MakeSocket(family, type, false); });
  if (!fd) return std::unexpected(fd.error());
  if (stream) {
    int one = 1;
    ::setsockopt(fd->get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  if (auto ok = conn::ConnectSocket(fd->get(), to, ctx); !ok) return std::unexpected(ok.error());
  return fd;
}

Result<std::unique_ptr<conn::Conn>> KernelStack::dial(const Context* ctx, int type, const netaddr::AddrPort& to) {
  // A null ctx, as DialUDP passes, means the background context.
  auto fd = DialSocket(ctx ? *ctx : *Context::Background(), type == SOCK_STREAM, to);
  if (!fd) return std::unexpected(fd.error());
  // Adopting into conns_ ties the connection's lifetime to the stack's Close.
  auto conn = conn::SocketConn::Adopt(std::move(*fd), {.clock = options_.clock, .group = conns_});
  if (!conn) return std::unexpected(conn.error());
  return std::unique_ptr<conn::Conn>(std::move(*conn));
}

Result<std::unique_ptr<conn::Conn>> KernelStack::DialTCP(const Context& ctx, const netaddr::AddrPort& to) {
  return dial(&ctx, SOCK_STREAM, to);
}

Result<std::unique_ptr<conn::Conn>> KernelStack::DialUDP(const netaddr::AddrPort& to) {
  return dial(nullptr, SOCK_DGRAM, to);
}

// Both setters do nothing on a stack made without promiscuous mode.
void KernelStack::SetTCPForwarder(TCPForwarderOptions options, TCPHandler handler) {
  if (tcp_) tcp_->SetHandler(options, std::move(handler));
}

void KernelStack::SetUDPForwarder(UDPHandler handler) {
  if (udp_) udp_->SetHandler(std::move(handler));
}

void KernelStack::Close() {
  // The null checks cover a Make that failed halfway, since the destructor still runs Close. The
  // Once makes a second Close or the destructor after Close a no-op.
  closed_.Do([&] {
    if (tcp_) tcp_->Close();
    if (udp_) udp_->Close();
    conns_->CloseAll();
    if (link_) link_->Close();
    if (ns_) ns_->Stop();
  });
}

}  // namespace ostrevane::platform::netstack
