#pragma once

// The frame that carries one JSON document over a byte stream (the shell and the native host,
// the broker and its elevated worker): a 4-byte little-endian body length, 1 to 8,388,608, then
// the body. A body is read only when it nests at most 64 arrays and objects inside each other,
// so no peer can make a reader (or a later copy of the value) recurse through its stack.
//
// Nothing here decodes JSON: each side parses the body with its own JSON settings.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace ostrevane::platform::frame {

inline constexpr std::uint32_t kMaxBodyBytes = 8'388'608;
inline constexpr int kMaxNesting = 64;

using Header = std::array<std::uint8_t, 4>;

// The header for a body of this size; "RPC frame too large" when it is empty or over the limit.
[[nodiscard]] Result<Header> EncodeHeader(std::size_t body_size);
// The body length a header announces; "invalid RPC frame length" when it is 0 or over the limit.
[[nodiscard]] Result<std::uint32_t> DecodeHeader(const Header& header);
// Whether JSON text opens more than `limit` arrays and objects inside each other (outside
// strings). Exact for valid JSON; for any other text it only bounds what a parser could build.
bool NestsDeeperThan(std::string_view text, int limit);
// kOther "RPC frame nested too deeply" when the body nests deeper than kMaxNesting.
[[nodiscard]] Status CheckNesting(std::string_view body);

// Reads one frame body with `fill(std::span<char>) -> Status`, which fills the whole span or
// fails with kEndOfInput when the stream ended before its first byte (kUnexpectedEnd after it).
// An end before the header is kEndOfInput; any later end is kUnexpectedEnd. A bad length fails
// before any body byte is read. The body's nesting is not checked: for a reader that bounds
// the depth itself as it parses.
template <typename Fill>
Result<std::string> ReadBodyOfAnyDepth(Fill&& fill) {
  Header header{};
  if (auto st = fill(std::span<char>(reinterpret_cast<char*>(header.data()), header.size())); !st) {
    return std::unexpected(st.error());
  }
  auto length = DecodeHeader(header);
  if (!length) return std::unexpected(length.error());
  std::string body(*length, '\0');
  if (auto st = fill(std::span<char>(body)); !st) {
    if (st.error().Is(ErrorKind::kEndOfInput)) return Fail(Error::OfKind(ErrorKind::kUnexpectedEnd));
    return std::unexpected(st.error());
  }
  return body;
}

// ReadBodyOfAnyDepth, and then "RPC frame nested too deeply" for a body that nests deeper than
// kMaxNesting.
template <typename Fill>
Result<std::string> ReadBody(Fill&& fill) {
  auto body = ReadBodyOfAnyDepth(fill);
  if (!body) return body;
  if (auto st = CheckNesting(*body); !st) return std::unexpected(st.error());
  return body;
}

}  // namespace ostrevane::platform::frame
