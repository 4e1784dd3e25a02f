#pragma once

// The receive counter filter: rejects counters seen before, counters more than kWindow behind the
// highest seen, and counters at or past the reject limit. Not thread-safe: one keypair's filter
// is used only by the inbound sequencer thread.

#include <array>
#include <cstdint>

namespace ostrevane::platform::awg {

constexpr std::uint64_t kRejectAfterMessages = ~std::uint64_t(0) - (std::uint64_t(1) << 13);

class ReplayFilter {
 public:
  static constexpr std::uint64_t kBlocks = 128;
  static constexpr std::uint64_t kBlockBits = 64;
  static constexpr std::uint64_t kWindow = (kBlocks - 1) * kBlockBits;

  // True (and the counter recorded) when the counter is new and inside the window.
  bool Accept(std::uint64_t counter) {
    if (counter >= kRejectAfterMessages) return false;
    std::uint64_t block = counter / kBlockBits;
    if (counter > last_ || !started_) {
      std::uint64_t current = started_ ? last_ / kBlockBits : 0;
      std::uint64_t diff = started_ ? block - current : kBlocks;
      if (diff > kBlocks) diff = kBlocks;
      for (std::uint64_t k = 1; k <= diff; ++k) bits_[(current + k) % kBlocks] = 0;
      if (!started_) bits_.fill(0);
      last_ = counter;
      started_ = true;
    } else if (last_ - counter > kWindow) {
      return false;
    }
    std::uint64_t& word = bits_[block % kBlocks];
    std::uint64_t mask = std::uint64_t(1) << (counter % kBlockBits);
    if (word & mask) return false;
    word |= mask;
    return true;
  }

 private:
  std::array<std::uint64_t, kBlocks> bits_{};
  std::uint64_t last_ = 0;
  bool started_ = false;
};

}  // namespace ostrevane::platform::awg
