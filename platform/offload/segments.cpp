// Room for a frame's segments: one stretch of storage cut into equal slots.

#include <algorithm>

#include "platform/offload/offload.h"

namespace ostrevane::platform::offload {
namespace {

// IP and L4 headers a segment may repeat beyond the L4 offset (the longest TCP header).
constexpr std::size_t kMaxL4Header = 60;
// A 64 KB frame of minimum-MSS segments needs about 160 KB.
constexpr std::size_t kMaxRoom = 256 * 1024;

}  // namespace

Result<std::size_t> Segments::Cut(const VirtioHeader& header, std::span<const std::uint8_t> packet) {
  bool gso = (header.gso_type & ~kGSOECN) != kGSONone;
  std::size_t count = 1, room = packet.size();
  if (gso && header.gso_size != 0) {
    count = std::min(kMaxSegments, packet.size() / header.gso_size + 1);
    room = std::min(packet.size(), std::size_t{header.gso_size} + header.csum_start + kMaxL4Header);
  }
  if (count * room > kMaxRoom) return Fail("invalid gso frame");
  if (storage_.size() < count * room) storage_.resize(count * room);
  spans_.clear();
  for (std::size_t i = 0; i < count; ++i) spans_.emplace_back(storage_.data() + i * room, room);
  sizes_.resize(count);
  return Split(header, packet, spans_, sizes_, 0);
}

}  // namespace ostrevane::platform::offload
