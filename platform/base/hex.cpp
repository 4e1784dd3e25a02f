/*
 * Turns each byte into two lower-case hex digits, high nibble first, so 0xA5 gives "a5" and an
 * empty span gives an empty string.
 */
#include "platform/base/hex.h"

namespace ostrevane {

std::string HexLower(std::span<const std::uint8_t> data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (std::uint8_t b : data) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

}  // namespace ostrevane
