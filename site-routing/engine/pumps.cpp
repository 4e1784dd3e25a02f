// The two adapter pumps. readTUN: adapter → inbound stack (TCP, UDP) or raw into the tunnel
// (everything else). writeTUN: inbound stack → adapter. A pump that fails while the engine is
// live marks the adapter dead (readError); the tunnel manager then replaces the engine.

#include "site-routing/engine/engine_state.h"
#include "site-routing/stack/packet_transport.h"

namespace ostrevane::siterouting {
namespace {

constexpr std::uint8_t kProtoTCP = 6;
constexpr std::uint8_t kProtoUDP = 17;

}  // namespace

Status Engine::State::writeAndroid(std::span<const std::uint8_t> packet) {
  std::lock_guard lock(writeMu);
  auto n = tun->Write(packet);
  if (!n) return Fail(std::move(n.error()));
  if (*n < packet.size()) return Fail(Error("short write", ErrorKind::kShortWrite));
  return Ok();
}

void Engine::State::readTUN() {
  std::vector<std::uint8_t> buf(kAdapterBuffer);
  while (true) {
    auto n = tun->Read(buf);
    if (!n) break;
    if (*n == 0) continue;
    std::span<const std::uint8_t> packet(buf.data(), *n);
    auto transport = packetTransport(packet);
    if (!transport) continue;
    if (transport->protocol == kProtoTCP || transport->protocol == kProtoUDP) {
      (void)inbound->Inject(packet);
    } else {
      (void)wire->raw(packet);
    }
  }
  if (!ctx->Done()) readError.store(true);
}

void Engine::State::writeTUN() {
  while (true) {
    auto packet = inbound->Next(*ctx);
    if (!packet) return;
    if (auto written = writeAndroid(*packet); !written) {
      if (!ctx->Done()) readError.store(true);
      return;
    }
  }
}

}  // namespace ostrevane::siterouting
