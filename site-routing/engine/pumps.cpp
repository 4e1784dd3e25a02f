// The two adapter pumps. readTUN: adapter → inbound stack (TCP, UDP) or raw into the tunnel
// (everything else). writeTUN: inbound stack → adapter. A pump that fails while the engine is
// live marks the adapter dead (readError); the tunnel manager then replaces the engine.
//
// Both move frames (platform/offload): where the adapter and the stack have segmentation
// offloads, a 64 KB GSO frame of the system's TCP passes between them whole, instead of the
// dozens of packets it stands for.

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

Status Engine::State::writeFrame(const platform::offload::VirtioHeader& header, std::span<const std::uint8_t> packet) {
  std::lock_guard lock(writeMu);
  return tun->WriteFrame(header, packet);
}

void Engine::State::readTUN() {
  std::vector<std::uint8_t> frame(platform::offload::kMaxFrame);
  platform::offload::Segments segments;
  while (true) {
    auto n = tun->ReadFrame(frame);
    if (!n) break;
    auto header = platform::offload::ReadHeader(std::span(frame).first(*n));
    if (!header || *n == platform::offload::kVirtioHeaderSize) continue;
    std::span<const std::uint8_t> packet(frame.data() + platform::offload::kVirtioHeaderSize,
                                         *n - platform::offload::kVirtioHeaderSize);
    auto transport = packetTransport(packet);
    if (!transport) continue;
    if (transport->protocol == kProtoTCP || transport->protocol == kProtoUDP) {
      (void)inbound->InjectFrame(*header, packet);
    } else if (*header == platform::offload::VirtioHeader{}) {
      (void)wire->raw(packet);
    } else if (auto count = segments.Cut(*header, packet)) {
      // Only TCP and UDP should come offloaded; the tunnel takes plain packets all the same.
      for (std::size_t i = 0; i < *count; ++i) (void)wire->raw(segments.Packet(i));
    }
  }
  if (!ctx->Done()) readError.store(true);
}

void Engine::State::writeTUN() {
  std::vector<std::uint8_t> frame(platform::offload::kMaxFrame);
  while (true) {
    auto n = inbound->NextFrame(*ctx, frame);
    if (!n) return;
    auto header = platform::offload::ReadHeader(frame);
    std::span<const std::uint8_t> packet(frame.data() + platform::offload::kVirtioHeaderSize,
                                         *n - platform::offload::kVirtioHeaderSize);
    if (auto written = writeFrame(*header, packet); !written) {
      if (!ctx->Done()) readError.store(true);
      return;
    }
  }
}

Result<std::size_t> AdapterDevice::ReadFrame(std::span<std::uint8_t> frame) {
  if (frame.size() < platform::offload::kVirtioHeaderSize) return Fail("short buffer");
  auto n = Read(frame.subspan(platform::offload::kVirtioHeaderSize));
  if (!n) return n;
  platform::offload::WriteHeader({}, frame.first<platform::offload::kVirtioHeaderSize>());
  return platform::offload::kVirtioHeaderSize + *n;
}

Status AdapterDevice::WriteFrame(const platform::offload::VirtioHeader& header, std::span<const std::uint8_t> packet) {
  auto writeOne = [&](std::span<const std::uint8_t> p) -> Status {
    auto n = Write(p);
    if (!n) return Fail(std::move(n.error()));
    if (*n < p.size()) return Fail(Error("short write", ErrorKind::kShortWrite));
    return Ok();
  };
  if (header == platform::offload::VirtioHeader{}) return writeOne(packet);
  thread_local platform::offload::Segments segments;
  auto count = segments.Cut(header, packet);
  if (!count) return std::unexpected(count.error());
  for (std::size_t i = 0; i < *count; ++i) {
    if (auto ok = writeOne(segments.Packet(i)); !ok) return ok;
  }
  return Ok();
}

}  // namespace ostrevane::siterouting
