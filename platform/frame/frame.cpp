/*
 * Encodes and checks the 4-byte little-endian length header of an RPC frame, and scans a JSON body
 * for its bracket depth without parsing it.
 */
#include "platform/frame/frame.h"

namespace ostrevane::platform::frame {

Result<Header> EncodeHeader(std::size_t body_size) {
  if (body_size == 0 || body_size > kMaxBodyBytes) return Fail("RPC frame too large");
  const auto n = static_cast<std::uint32_t>(body_size);
  // Least significant byte first: 8,388,608 (0x800000) encodes as 00 00 80 00.
  return Header{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
                static_cast<std::uint8_t>(n >> 24)};
}

Result<std::uint32_t> DecodeHeader(const Header& h) {
  const std::uint32_t length = std::uint32_t{h[0]} | std::uint32_t{h[1]} << 8 | std::uint32_t{h[2]} << 16 |
                               std::uint32_t{h[3]} << 24;
  if (length == 0 || length > kMaxBodyBytes) return Fail("invalid RPC frame length");
  return length;
}

bool NestsDeeperThan(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skipping the byte after a backslash keeps an escaped quote from ending the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

Status CheckNesting(std::string_view body) {
  if (NestsDeeperThan(body, kMaxNesting)) return Fail("RPC frame nested too deeply");
  return Ok();
}

}  // namespace ostrevane::platform::frame
