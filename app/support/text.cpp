/*
 * UTF-8 text helpers built on one decoder. decodeUtf8 reads one code point and advances a
 * position, mapping any bad sequence to U+FFFD while stepping a single byte, so every loop over it
 * moves forward. trimText, splitAtWhitespace and utf16Length walk code points with it, and
 * isTrimmedSpace decides which ones count as spacing. parseInteger trims before reading digits.
 */
#include "app/support/text.h"

#include <charconv>
#include <limits>

namespace ostrevane::app {

bool isTrimmedSpace(char32_t c) {
  switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D: case 0x0020:
    case 0x0085: case 0x00A0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

char32_t decodeUtf8(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  // extra is the number of continuation bytes the lead byte announces; a stray continuation byte
  // or a lead above the four-byte form gives -1.
  int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
  if (extra == 0) {
    ++pos;
    return lead;
  }
  // A sequence cut off by the end of the text also gives U+FFFD.
  if (extra < 0 || pos + static_cast<std::size_t>(extra) >= text.size()) {
    ++pos;
    return 0xFFFD;
  }
  char32_t c = lead & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    c = (c << 6) | (next & 0x3F);
  }
  static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
  // Overlong forms (below the smallest value for their length), values past U+10FFFF and
  // surrogates are refused.
  if (c < kMinimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += extra + 1;
  return c;
}

namespace {

// Start of the code point that ends just before `end`.
std::size_t previousStart(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  std::size_t probe = start;
  decodeUtf8(text, probe);
  return probe == end ? start : end - 1;
}

}  // namespace

std::string_view trimText(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!isTrimmedSpace(decodeUtf8(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  // Trailing spacing is removed one code point at a time from the back, never crossing begin.
  while (end > begin) {
    const std::size_t start = previousStart(text, end);
    std::size_t probe = start;
    if (!isTrimmedSpace(decodeUtf8(text, probe))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> splitAtWhitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  std::size_t pieceStart = std::string_view::npos;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const bool space = isTrimmedSpace(decodeUtf8(text, pos));
    if (space && pieceStart != std::string_view::npos) {
      pieces.push_back(text.substr(pieceStart, at - pieceStart));
      pieceStart = std::string_view::npos;
    } else if (!space && pieceStart == std::string_view::npos) {
      pieceStart = at;
    }
  }
  if (pieceStart != std::string_view::npos) pieces.push_back(text.substr(pieceStart));
  return pieces;
}

std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  std::size_t pos = 0;
  while (pos < text.size()) units += decodeUtf8(text, pos) > 0xFFFF ? 2 : 1;
  return units;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
  std::string_view digits = trimText(text);
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  // from_chars on an unsigned type takes no sign, so "+-5" fails, and a value too big for 64 bits
  // reports an error and gives none.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    // The negative range reaches one past the positive maximum: "-9223372036854775808" gives the
    // minimum, and one more fails.
    if (magnitude > kMax + 1) return std::nullopt;
    return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::string asciiLower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    // Only A–Z change; the bytes of multi-byte UTF-8 are left as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

}  // namespace ostrevane::app
