// OffloadFuzzSplit: a frame as a TUN with offloads hands it over (virtio-net header, then the IP
// packet) cut into segments, and whatever comes out merged again.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/offload/offload.h"

using namespace ostrevane::platform::offload;

extern "C" int OffloadFuzzSplit(const std::uint8_t* data, std::size_t size) {
  static std::vector<std::vector<std::uint8_t>> storage(kMaxSegments, std::vector<std::uint8_t>(2048));
  static std::vector<std::span<std::uint8_t>> bufs(storage.begin(), storage.end());
  static Coalescer coalescer({.tcp = true, .udp = true});
  std::span<const std::uint8_t> frame(data, size);
  auto header = ReadHeader(frame);
  if (!header || frame.size() - kVirtioHeaderSize > kMaxPacket) return 0;
  std::array<std::size_t, kMaxSegments> sizes{};
  auto count = Split(*header, frame.subspan(kVirtioHeaderSize), bufs, sizes, 16);
  if (!count) return 0;
  coalescer.Reset();
  for (std::size_t i = 0; i < *count; ++i) {
    std::span<const std::uint8_t> packet(bufs[i].data() + 16, sizes[i]);
    if (!coalescer.Add(packet)) {
      (void)coalescer.Frame();
      coalescer.Reset();
      (void)coalescer.Add(packet);
    }
  }
  (void)coalescer.Frame();
  return 0;
}
