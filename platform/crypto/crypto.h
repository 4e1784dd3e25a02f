#pragma once

// Digests, checksums and secure random bytes for the native host.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/hex.h"

namespace ostrevane::platform::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest Sha256(std::span<const std::uint8_t> data);
Sha256Digest Sha256(std::string_view data);
// Lower-case hex of the digest (64 characters).
std::string Sha256Hex(std::string_view data);

// Incremental SHA-256 for files and streams.
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;
  void Update(std::span<const std::uint8_t> data);
  void Update(std::string_view data);
  Sha256Digest Finish();

 private:
  struct State;
  State* state_;
};

// CRC-32 as IEEE 802.3 (the zlib polynomial), optionally continuing from a previous value.
std::uint32_t Crc32(std::span<const std::uint8_t> data, std::uint32_t previous = 0);
std::uint32_t Crc32(std::string_view data, std::uint32_t previous = 0);

// Fills the buffer from the kernel's random source; fails only when the kernel refuses.
Status RandomBytes(std::span<std::uint8_t> out);

using ostrevane::HexLower;

}  // namespace ostrevane::platform::crypto
