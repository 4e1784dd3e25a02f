// The small value checks of the profile parser: keys, addresses and list values.

#include <cstdint>

#include "app/client_core/config_parser.h"
#include "platform/base/hex.h"
#include "app/support/text.h"

namespace ostrevane::app {

namespace {

// Raw key length. In Base64 that is 43 characters plus an optional '=': 43 × 6 = 258 bits, which
// gives 32 whole bytes and 2 spare bits.
constexpr std::size_t kKeyBytes = 32;

// Maps one character of the standard alphabet to its 6-bit value. Any other character, including
// '=', '-', '_' and whitespace, gives -1, and the decoder then rejects the text.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard Base64 alphabet; padding may be left out but, when written, must complete the last group.
std::optional<std::string> decodeBase64(std::string_view text) {
  std::size_t padding = 0;
  // At most two '=' are stripped. A third '=' stays in the text and then fails as an unknown
  // character.
  while (!text.empty() && text.back() == '=' && padding < 2) {
    text.remove_suffix(1);
    ++padding;
  }
  // A remainder of 1 leaves only 6 bits, which is less than a byte. Written padding must make the
  // length a multiple of 4: 43 characters with "=" make 44 and pass, but with "==" they make 45
  // and fail.
  if (text.size() % 4 == 1 || (padding > 0 && (text.size() + padding) % 4 != 0)) return std::nullopt;
  std::string bytes;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const int value = base64Value(c);
    if (value < 0) return std::nullopt;
    // Bits collect at the low end of buffer. Higher bits shifted out of the 32-bit word are never
    // read, because a byte is taken as soon as 8 bits are held, so at most 13 bits ever matter.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // Leftover bits short of a byte are dropped without any further check.
  return bytes;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

// Trims the text, decodes it and requires exactly 32 bytes, then returns them as 64 lower-case hex
// characters. Every failure gives the same message, headed by label.
Parsed<std::string> AwgConfigParser::keyToHex(std::string_view key, std::string_view label) {
  const auto bytes = decodeBase64(trimText(key));
  if (!bytes || bytes->size() != kKeyBytes) {
    return formatError(std::string(label) + " должен быть ключом Base64 длиной 32 байта");
  }
  return HexLower({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
}

// Exactly one '/' is required. The address is judged before the prefix, so an entry that is wrong
// in both reports the address.
Parsed<void> AwgConfigParser::validateCidr(std::string_view entry, std::string_view label) {
  const std::size_t slash = entry.find('/');
  const bool twoParts = slash != std::string_view::npos && entry.find('/', slash + 1) == std::string_view::npos;
  if (!twoParts || !isIpAddress(entry.substr(0, slash))) {
    return formatError(std::string(label) + " содержит некорректный адрес: " + std::string(entry));
  }
  const bool ipv6 = entry.substr(0, slash).find(':') != std::string_view::npos;
  const auto prefix = parseInteger(entry.substr(slash + 1));
  if (!prefix || *prefix < 0 || *prefix > (ipv6 ? 128 : 32)) {
    return formatError(std::string(label) + " содержит некорректную маску: " + std::string(entry));
  }
  return {};
}

bool AwgConfigParser::isIpAddress(std::string_view text) {
  const std::string_view address = trimText(text);
  // In the colon form only the characters are checked: any mix of hex digits and colons passes. So
  // "::" passes, while a '%' or a dotted tail fails.
  if (address.find(':') != std::string_view::npos) {
    for (const char c : address) {
      if (c != ':' && !isHexDigit(c)) return false;
    }
    return true;
  }
  // Dotted form: each dot-separated part, the last one included, must parse as an integer from 0
  // to 255, and there must be exactly four parts. "1..1.1" has four parts, so it fails on its
  // empty part.
  std::size_t parts = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = address.find('.', start);
    const std::string_view part = address.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    const auto value = parseInteger(part);
    if (!value || *value < 0 || *value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

// Splits every value at commas, trims each piece and keeps the non-empty pieces in their order.
// For example, " a, b ,," gives "a" and "b".
std::vector<std::string> AwgConfigParser::splitValues(const std::vector<std::string>& values) {
  std::vector<std::string> pieces;
  for (const std::string& value : values) {
    std::size_t start = 0;
    // The <= makes sure the piece after the last comma, or a value with no comma at all, is
    // visited once.
    while (start <= value.size()) {
      // npos is clamped to the end of the value, so the last piece runs to the end and start then
      // passes size, which ends the loop.
      const std::size_t comma = std::min(value.find(',', start), value.size());
      const std::string_view piece = trimText(std::string_view(value).substr(start, comma - start));
      if (!piece.empty()) pieces.emplace_back(piece);
      start = comma + 1;
    }
  }
  return pieces;
}

}  // namespace ostrevane::app
