#include "site-routing/muxtun/mux_tun.h"

#include <algorithm>
#include <array>

#include "site-routing/stack/packet_transport.h"

namespace ostrevane::siterouting {
namespace {

using platform::netstack::kProtoICMP;
using platform::netstack::kProtoICMPv6;
using platform::netstack::kProtoTCP;
using platform::netstack::kProtoUDP;

constexpr std::uint8_t kEchoReply = 0;
constexpr std::uint8_t kEchoRequest = 8;
constexpr std::uint8_t kFirstICMPv6Informational = 128;

// An ICMP message that reports an error about another packet, which the stack's flows may need.
bool isICMPError(const transportPacket& t) {
  if (t.payload.empty()) return false;
  std::uint8_t type = t.payload[0];
  if (t.protocol == kProtoICMP) return type != kEchoReply && type != kEchoRequest;
  if (t.protocol == kProtoICMPv6) return type < kFirstICMPv6Informational;
  return false;
}

}  // namespace

Error closedFileError() { return Error("file already closed", ErrorKind::kClosed); }
Error shortBufferError() { return Error("short buffer"); }

std::shared_ptr<muxTUN> newMuxTUN(std::shared_ptr<packetStack> stack, adapterWriter toAndroid) {
  return std::make_shared<muxTUN>(std::move(stack), std::move(toAndroid));
}

muxTUN::muxTUN(std::shared_ptr<packetStack> stack, adapterWriter toAndroid)
    : stack_(std::move(stack)), toAndroid_(std::move(toAndroid)) {
  std::tie(ctx_, cancel_) = Context::WithCancel(Context::Background());
  pump_ = std::jthread([this] { PumpRoutine(); });
}

muxTUN::~muxTUN() {
  (void)Close();
  if (pump_.joinable()) pump_.join();
}

void muxTUN::PumpRoutine() {
  for (;;) {
    auto packet = stack_->Next(*ctx_);
    if (!packet) return;
    if (!raw(*packet)) return;
  }
}

Status muxTUN::raw(std::span<const std::uint8_t> packet) {
  if (once_.Done()) return Fail(closedFileError());
  if (!packets_.Push(Packet(packet.begin(), packet.end()))) return Fail(closedFileError());
  return Ok();
}

Result<std::size_t> muxTUN::Read(std::span<const std::span<std::uint8_t>> bufs, std::span<std::size_t> sizes,
                                 std::size_t offset) {
  if (once_.Done()) return Fail(closedFileError());
  auto packet = packets_.Pop();
  if (!packet || once_.Done()) return Fail(closedFileError());
  auto fits = [&](std::size_t i, const Packet& p) { return offset <= bufs[i].size() && p.size() <= bufs[i].size() - offset; };
  if (bufs.empty() || sizes.empty() || !fits(0, *packet)) return Fail(shortBufferError());
  std::size_t n = 0;
  for (;;) {
    std::copy(packet->begin(), packet->end(), bufs[n].begin() + static_cast<std::ptrdiff_t>(offset));
    sizes[n++] = packet->size();
    // What is queued already rides along; the next one is not waited for.
    do {
      if (n == bufs.size() || n == sizes.size() || !(packet = packets_.TryPop())) return n;
    } while (!fits(n, *packet));
  }
}

Status muxTUN::writeOther(std::span<const std::uint8_t> packet, const transportPacket& t) {
  if (isICMPError(t)) (void)stack_->Inject(packet);
  return toAndroid_(packet);
}

Result<std::size_t> muxTUN::Write(std::span<const std::span<std::uint8_t>> bufs, std::size_t offset) {
  if (once_.Done()) return Fail(closedFileError());
  std::array<std::span<const std::uint8_t>, kBatch> run;
  std::size_t pending = 0, done = 0;
  auto flush = [&] {
    if (pending > 0) done += stack_->InjectBatch(std::span(run).first(pending));
    pending = 0;
  };
  for (std::span<std::uint8_t> buf : bufs) {
    if (offset > buf.size()) {
      flush();
      return Fail(shortBufferError());
    }
    auto packet = buf.subspan(offset);
    auto t = packetTransport(packet);
    // A packet that cannot be read or written costs only itself: the device has nothing better
    // to do with the error, and the rest of the batch is good traffic.
    if (!t) continue;
    if (t->protocol == kProtoTCP || t->protocol == kProtoUDP) {
      run[pending++] = packet;
      if (pending == run.size()) flush();
      continue;
    }
    // Anything else ends the run first, so the stack and the adapter see the packets in order.
    flush();
    if (writeOther(packet, *t)) ++done;
  }
  flush();
  return done;
}

Status muxTUN::Close() {
  once_.Do([&] {
    cancel_();
    packets_.Close();
    stack_->Close();
  });
  return Ok();
}

}  // namespace ostrevane::siterouting
