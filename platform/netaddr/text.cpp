/*
 * Provides strict text parsers and canonical printers for bare IPv4 and IPv6 addresses. ParseV6
 * splits the text at its only "::" and reads each side into 16-bit groups with AppendGroups. It
 * places the head groups first and the tail groups last, with zeros between them. FormatV6 prints
 * the ::ffff: mapped form with a dotted tail, and otherwise replaces the longest zero run with
 * "::". The IPv6 functions build on the IPv4 ones for dotted tails.
 */
#include "platform/netaddr/text.h"

#include <vector>

namespace ostrevane::netaddr::detail {
namespace {

std::optional<unsigned> HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// Appends the 16-bit groups of `part` ("1:2:3" or "1:2:1.2.3.4" when a dotted tail is allowed);
// an empty part adds nothing. Fails on empty pieces, bad digits or more than 8 groups in all.
bool AppendGroups(std::string_view part, bool allow_v4_tail, std::vector<uint16_t>& groups) {
  // An empty part occurs beside "::", as the head of "::1" or the tail of "1::".
  if (part.empty()) return true;
  while (true) {
    const size_t colon = part.find(':');
    const std::string_view piece = part.substr(0, colon);
    const bool last = colon == std::string_view::npos;
    if (piece.find('.') != std::string_view::npos) {
      // A dotted piece must be the last piece of a part that allows one; the head before "::"
      // never does.
      if (!last || !allow_v4_tail) return false;
      auto v4 = ParseV4(piece);
      if (!v4) return false;
      groups.push_back(static_cast<uint16_t>(((*v4)[0] << 8) | (*v4)[1]));
      groups.push_back(static_cast<uint16_t>(((*v4)[2] << 8) | (*v4)[3]));
    } else {
      // An empty piece comes from a doubled or stray colon. For example, ":1::" has the head ":1",
      // whose first piece is empty.
      if (piece.empty() || piece.size() > 4) return false;
      unsigned value = 0;
      for (char c : piece) {
        auto digit = HexDigit(c);
        if (!digit) return false;
        value = value * 16 + *digit;
      }
      groups.push_back(static_cast<uint16_t>(value));
    }
    // The count is checked after each piece, so a ninth group fails at once.
    if (groups.size() > 8) return false;
    if (last) return true;
    part.remove_prefix(colon + 1);
  }
}

}  // namespace

std::optional<std::array<uint8_t, 4>> ParseV4(std::string_view text) {
  std::array<uint8_t, 4> bytes{};
  for (size_t i = 0; i < 4; ++i) {
    size_t digits = 0;
    unsigned value = 0;
    // At most 3 digits are read per part. In "1234.0.0.1" the fourth digit is then met where a dot
    // is required, and the parse fails.
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 3) {
      value = value * 10 + static_cast<unsigned>(text[digits] - '0');
      ++digits;
    }
    // text has been trimmed to the current part, so text[0] is that part's first digit; "04" is
    // refused.
    if (digits == 0 || value > 255 || (digits > 1 && text[0] == '0')) return std::nullopt;
    bytes[i] = static_cast<uint8_t>(value);
    text.remove_prefix(digits);
    if (i < 3) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
  }
  // Anything after the fourth part, such as ".5" in "1.2.3.4.5", is refused.
  if (!text.empty()) return std::nullopt;
  return bytes;
}

std::optional<std::array<uint8_t, 16>> ParseV6(std::string_view text) {
  std::vector<uint16_t> head;
  std::vector<uint16_t> tail;
  const size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    // Without "::" exactly 8 groups are needed, counting a dotted tail as two.
    if (!AppendGroups(text, true, head) || head.size() != 8) return std::nullopt;
  } else {
    const std::string_view before = text.substr(0, gap);
    const std::string_view after = text.substr(gap + 2);
    // A second "::" is refused. ":::" fails later instead, because its tail ":" has an empty
    // piece.
    if (after.find("::") != std::string_view::npos) return std::nullopt;
    if (!AppendGroups(before, false, head) || !AppendGroups(after, true, tail)) return std::nullopt;
    // "::" stands for at least one zero group.
    if (head.size() + tail.size() > 7) return std::nullopt;
  }
  std::array<uint8_t, 16> bytes{};
  auto put = [&bytes](size_t index, uint16_t group) {
    bytes[index * 2] = static_cast<uint8_t>(group >> 8);
    bytes[index * 2 + 1] = static_cast<uint8_t>(group);
  };
  for (size_t i = 0; i < head.size(); ++i) put(i, head[i]);
  // Tail groups are aligned to the end. For "1::2", head [1] lands at index 0 and tail [2] at
  // index 7.
  for (size_t i = 0; i < tail.size(); ++i) put(8 - tail.size() + i, tail[i]);
  return bytes;
}

std::string FormatV4(const std::array<uint8_t, 4>& bytes) {
  std::string text;
  for (size_t i = 0; i < 4; ++i) {
    if (i > 0) text += '.';
    text += std::to_string(bytes[i]);
  }
  return text;
}

std::string FormatV6(const std::array<uint8_t, 16>& bytes) {
  std::array<uint16_t, 8> groups{};
  for (size_t i = 0; i < 8; ++i) groups[i] = static_cast<uint16_t>((bytes[i * 2] << 8) | bytes[i * 2 + 1]);

  // Groups 0 to 4 must be zero and group 5 must be 0xffff for the dotted form.
  const bool mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 && groups[4] == 0 &&
                      groups[5] == 0xffff;
  if (mapped) return "::ffff:" + FormatV4({bytes[12], bytes[13], bytes[14], bytes[15]});

  // The longest run of two or more zero groups becomes "::"; of equal runs, the first.
  size_t best_start = 8, best_length = 1;
  for (size_t i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // The comparison is strict, so a later run of equal length never replaces the first.
    if (j - i > best_length) best_start = i, best_length = j - i;
    i = j;
  }

  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      text += "::";
      // Skips the rest of the run. The next group needs no separator because the text already ends
      // in ':'.
      i += best_length - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (groups[i] >> shift) & 0xf;
      // Leading zero digits are skipped, but the last digit is always written, so a zero group
      // prints "0".
      if (digit == 0 && !started && shift > 0) continue;
      started = true;
      text += kHex[digit];
    }
  }
  return text;
}

}  // namespace ostrevane::netaddr::detail
