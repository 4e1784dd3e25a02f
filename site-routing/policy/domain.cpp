/*
 * Turns arbitrary text into the canonical domain form or one of three error texts. The text is
 * trimmed of Unicode white space and one trailing dot, screened for forbidden characters and size,
 * and lower-cased in ASCII. It is then converted by IdnaToAscii, refused if it parses as an IP
 * address, and checked label by label. The white-space helpers decode only one- to three-byte
 * UTF-8 sequences, enough for every code point IsWhiteSpace accepts.
 */
#include "site-routing/policy/domain.h"

#include <algorithm>
#include <cstdint>

#include "platform/netaddr/netaddr.h"
#include "platform/text/idna.h"

namespace ostrevane::siterouting {
namespace {

// Caps the raw input before conversion; the 253-byte limit applies to the converted ASCII name.
constexpr size_t kMaxInputBytes = 1024;
constexpr size_t kMaxNameBytes = 253;
constexpr size_t kMaxLabelBytes = 63;
// Characters that belong to links, paths, ports, wildcards or log lines, never to a host name.
constexpr std::string_view kForbidden{"/\\:@?#*\0 \t\r\n", 13};

bool IsWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// The white-space character that starts (or ends) `text` and its length in bytes, or 0. Only
// the encodings of the characters IsWhiteSpace accepts need recognising.
size_t LeadingSpace(std::string_view text) {
  if (text.empty()) return 0;
  const auto b0 = static_cast<uint8_t>(text[0]);
  if (b0 < 0x80) return IsWhiteSpace(b0) ? 1 : 0;
  // Two-byte form: 5 bits from the lead byte and 6 from the next, so C2 A0 gives 0xa0, no-break
  // space, with length 2.
  if ((b0 & 0xe0) == 0xc0 && text.size() >= 2) {
    const char32_t c = ((b0 & 0x1f) << 6) | (static_cast<uint8_t>(text[1]) & 0x3f);
    return IsWhiteSpace(c) ? 2 : 0;
  }
  // Three-byte form: E3 80 80 gives 0x3000, ideographic space, with length 3.
  if ((b0 & 0xf0) == 0xe0 && text.size() >= 3) {
    const char32_t c = ((b0 & 0x0f) << 12) | ((static_cast<uint8_t>(text[1]) & 0x3f) << 6) |
                       (static_cast<uint8_t>(text[2]) & 0x3f);
    return IsWhiteSpace(c) ? 3 : 0;
  }
  return 0;
}

// Steps back one to three bytes until it reaches a byte that can start a character, then counts it
// only if LeadingSpace uses exactly that tail. For a text ending in E3 80 80, lengths 1 and 2 land
// on continuation bytes, and length 3 finds E3 and returns 3.
size_t TrailingSpace(std::string_view text) {
  for (size_t length : {1, 2, 3}) {
    if (text.size() < length) break;
    const std::string_view tail = text.substr(text.size() - length);
    const auto lead = static_cast<uint8_t>(tail[0]);
    const bool starts_character = length == 1 ? lead < 0x80 : (lead & 0xc0) == 0xc0;
    if (starts_character) return LeadingSpace(tail) == length ? length : 0;
  }
  return 0;
}

// Loops on both ends because several white-space characters may follow one another.
std::string_view TrimSpace(std::string_view text) {
  while (size_t n = LeadingSpace(text)) text.remove_prefix(n);
  while (size_t n = TrailingSpace(text)) text.remove_suffix(n);
  return text;
}

// Runs on the converted name, so an upper-case letter or an underscore still present there fails.
bool IsValidLabel(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabelBytes) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

}  // namespace

Result<std::string> NormalizeDomain(std::string_view text) {
  text = TrimSpace(text);
  // White space is trimmed first, so "example.com. " loses both; only one dot goes, so
  // "example.com.." keeps one and fails on its empty last label.
  if (text.ends_with('.')) text.remove_suffix(1);
  if (text.empty() || text.size() > kMaxInputBytes || text.find_first_of(kForbidden) != std::string_view::npos) {
    return Fail(std::string(kInvalidDomain));
  }

  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  auto ascii = platform::text::IdnaToAscii(lower);
  if (!ascii || ascii->size() > kMaxNameBytes) return Fail(std::string(kInvalidDomain));

  if (netaddr::Addr::Parse(*ascii)) return Fail(std::string(kIpNotDomain));

  const std::string_view name = *ascii;
  // Checked before the labels, so any one-label name gets this error whatever its characters.
  if (name.find('.') == std::string_view::npos) return Fail(std::string(kNeedsPublicSuffix));
  // `start <= size` lets the label after the last dot be checked; there find gives npos, which min
  // turns into the name's end. In "a..com" the labels are "a", "" and "com", and the empty one
  // fails.
  for (size_t start = 0; start <= name.size();) {
    const size_t dot = std::min(name.find('.', start), name.size());
    if (!IsValidLabel(name.substr(start, dot - start))) return Fail(std::string(kInvalidDomain));
    start = dot + 1;
  }
  return std::move(*ascii);
}

}  // namespace ostrevane::siterouting
