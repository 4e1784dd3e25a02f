// The frame calls of a stack whose link has no offloads of its own (the fake): frames in are cut
// into packets, packets out get a header of zeros.

#include <algorithm>

#include "platform/netstack/netstack.h"
#include "platform/offload/offload.h"

namespace ostrevane::platform::netstack {

Status Stack::InjectFrame(const offload::VirtioHeader& header, std::span<const std::uint8_t> packet) {
  thread_local offload::Segments segments;
  auto count = segments.Cut(header, packet);
  if (!count) return std::unexpected(count.error());
  for (std::size_t i = 0; i < *count; ++i) {
    if (auto ok = Inject(segments.Packet(i)); !ok) return ok;
  }
  return Ok();
}

std::size_t Stack::InjectBatch(std::span<const std::span<const std::uint8_t>> packets) {
  // UDP stays plain: a stack's forwarders take datagrams one by one anyway.
  thread_local offload::Coalescer coalescer({.tcp = true});
  coalescer.Reset();
  std::size_t delivered = 0;
  auto flush = [&] {
    auto frame = coalescer.Frame();
    auto header = offload::ReadHeader(frame);
    if (InjectFrame(*header, frame.subspan(offload::kVirtioHeaderSize))) delivered += coalescer.Count();
    coalescer.Reset();
  };
  for (std::span<const std::uint8_t> packet : packets) {
    if (coalescer.Add(packet)) continue;
    if (!coalescer.Empty()) {
      flush();
      if (coalescer.Add(packet)) continue;
    }
    if (Inject(packet)) ++delivered;  // else empty, or longer than any IP packet
  }
  if (!coalescer.Empty()) flush();
  return delivered;
}

Result<std::size_t> Stack::NextFrame(const Context& ctx, std::span<std::uint8_t> frame) {
  auto packet = Next(ctx);
  if (!packet) return std::unexpected(packet.error());
  if (frame.size() < offload::kVirtioHeaderSize || packet->size() > frame.size() - offload::kVirtioHeaderSize) {
    return Fail("short buffer");
  }
  offload::WriteHeader({}, frame.first<offload::kVirtioHeaderSize>());
  std::copy(packet->begin(), packet->end(), frame.begin() + offload::kVirtioHeaderSize);
  return offload::kVirtioHeaderSize + packet->size();
}

Result<std::size_t> Stack::NextBatch(const Context& ctx, std::span<const std::span<std::uint8_t>> bufs,
                                     std::span<std::size_t> sizes, std::size_t offset) {
  auto packet = Next(ctx);
  if (!packet) return std::unexpected(packet.error());
  if (bufs.empty() || sizes.empty() || offset > bufs[0].size() || packet->size() > bufs[0].size() - offset) {
    return Fail("short buffer");
  }
  std::copy(packet->begin(), packet->end(), bufs[0].begin() + static_cast<std::ptrdiff_t>(offset));
  sizes[0] = packet->size();
  return 1;
}

}  // namespace ostrevane::platform::netstack
