#pragma once

// Room for the packets of one frame cut by offload::Split, for the stack's own use (a frame
// injected into a stack whose forwarders need plain packets, the packet-at-a-time readers).
// Sized per frame from its gso_size; one per thread, so nothing here locks.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/base/error.h"
#include "platform/offload/offload.h"

namespace ostrevane::platform::netstack {

class Segments {
 public:
  // Cuts the frame; fails like offload::Split, and with "invalid gso frame" when its segments
  // would take far more room than any frame the kernel makes.
  [[nodiscard]] Result<std::size_t> Cut(const offload::VirtioHeader& header, std::span<const std::uint8_t> packet);
  std::span<const std::uint8_t> Packet(std::size_t i) const { return {spans_[i].data(), sizes_[i]}; }

 private:
  std::vector<std::uint8_t> storage_;
  std::vector<std::span<std::uint8_t>> spans_;
  std::vector<std::size_t> sizes_;
};

}  // namespace ostrevane::platform::netstack
