/*
 * Wraps a platform packet stack with IP-version checks, end-of-file errors and a stack-wide
 * cancellation context. Inject and InjectBatch check each packet before it reaches the stack. Next
 * and NextFrame turn any failure into end of input. Dials run under a context that ends with the
 * caller's or the stack's. Close, run once, cancels that context, then closes the stack and the
 * event queue.
 */
#include "site-routing/stack/packet_stack.h"

#include <stop_token>

namespace ostrevane::siterouting {
namespace {

// Next and NextFrame return this in place of whatever error the stack gave, so callers see a
// single kind, kEndOfInput.
Error endOfFile() { return Error("EOF", ErrorKind::kEndOfInput); }

// The version is the high nibble of the first byte: 0x45 gives 4, 0x60 gives 6, 0x50 gives 5 and
// is refused.
Status checkVersion(std::span<const std::uint8_t> packet) {
  if (packet.empty()) return Fail("empty packet");
  std::uint8_t version = packet[0] >> 4;
  if (version != 4 && version != 6) return Fail("invalid IP version");
  return Ok();
}

}  // namespace

Result<std::shared_ptr<packetStack>> newPacketStack(const std::vector<netaddr::Addr>& addresses, int mtu,
                                                    bool promiscuous, Clock* clock) {
  auto s = platform::netstack::Stack::Create(
      {.addresses = addresses, .mtu = mtu, .promiscuous = promiscuous, .queue_packets = 512, .clock = clock});
  if (!s) return Fail("stack setup: " + s.error().Message());
  return std::make_shared<packetStack>(std::move(*s), mtu);
}

packetStack::packetStack(std::unique_ptr<platform::netstack::Stack> s, int mtu) : s_(std::move(s)), mtu_(mtu) {
  // The stack's own context; cancel_ ends it in Close, and every dial links to it.
  std::tie(ctx_, cancel_) = Context::WithCancel(Context::Background());
  // events_ holds one event, so this single "up" event always fits.
  events_.TryPush(platform::awg::PacketDeviceEvent::kUp);
}

packetStack::~packetStack() { Close(); }

Status packetStack::Inject(std::span<const std::uint8_t> packet) {
  if (auto ok = checkVersion(packet); !ok) return ok;
  return s_->Inject(packet);
}

// Trace for {v5, v4, empty, v5, v6, v4, v5}: bad packets at 0, 2, 3 and 6 send the runs [v4] and
// [v6, v4] plus empty runs, so 3 go in. This assumes the stack takes all of them.
std::size_t packetStack::InjectBatch(std::span<const std::span<const std::uint8_t>> packets) {
  // A packet of no IP version splits the batch; the runs around it still go in.
  std::size_t delivered = 0, from = 0;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if (checkVersion(packets[i])) continue;
    delivered += s_->InjectBatch(packets.subspan(from, i - from));
    from = i + 1;
  }
  // Sends the run after the last refused packet, which is the whole batch when none was refused.
  return delivered + s_->InjectBatch(packets.subspan(from));
}

Status packetStack::InjectFrame(const platform::offload::VirtioHeader& header, std::span<const std::uint8_t> packet) {
  if (auto ok = checkVersion(packet); !ok) return ok;
  return s_->InjectFrame(header, packet);
}

Result<std::size_t> packetStack::NextFrame(const Context& ctx, std::span<std::uint8_t> frame) {
  auto n = s_->NextFrame(ctx, frame);
  if (!n) return Fail(endOfFile());
  return n;
}

Result<std::vector<std::uint8_t>> packetStack::Next(const Context& ctx) {
  auto packet = s_->Next(ctx);
  if (!packet) return Fail(endOfFile());
  return packet;
}

Result<std::unique_ptr<platform::conn::Conn>> packetStack::Dial(const ContextPtr& ctx, std::string_view network,
                                                                const netaddr::Addr& address, std::uint16_t port) {
  netaddr::AddrPort to(address, port);
  // UDP dials directly and takes no context.
  if (network == "udp") return s_->DialUDP(to);
  if (network != "tcp") return Fail("unsupported transport");
  // The dial ends with whichever ends first: the caller's context or the stack.
  auto [dial_ctx, cancel] = Context::WithCancel(ctx);
  // The callback lives only until Dial returns. If the stack is already closed, its token is
  // stopped and cancel runs at once.
  std::stop_callback on_close(ctx_->Token(), cancel);
  return s_->DialTCP(*dial_ctx, to);
}

Result<UniqueFd> packetStack::DialSocket(const ContextPtr& ctx, std::string_view network,
                                         const netaddr::AddrPort& to) {
  if (network != "tcp" && network != "udp") return Fail("unsupported transport");
  auto [dial_ctx, cancel] = Context::WithCancel(ctx);
  std::stop_callback on_close(ctx_->Token(), cancel);
  // Unlike Dial, both transports wait under the linked context here.
  return s_->DialSocket(*dial_ctx, network == "tcp", to);
}

void packetStack::Close() {
  // Cancelling first ends pending dials before the stack closes. Closing events_ makes a later Pop
  // return nullopt.
  once_.Do([&] {
    cancel_();
    s_->Close();
    events_.Close();
  });
}

}  // namespace ostrevane::siterouting
