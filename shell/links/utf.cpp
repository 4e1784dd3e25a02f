/*
 * Converts UTF-16 to UTF-8 and checks UTF-8 bytes against the well-formed sequence ranges.
 * Utf16ToUtf8 walks the code units, joins each high surrogate with the low one after it into a
 * code point, and passes every code point to AppendUtf8, which writes one to four bytes; any
 * unpaired surrogate throws the whole output away. IsValidUtf8 steps through the bytes by the
 * length SequenceLength gives for each lead byte and fails at the first zero.
 */
#include "shell/links/utf.h"

#include <cstdint>

namespace ostrevane::shell {
namespace {

// Picks the byte count from the code point's range and spreads its bits over a lead byte and
// 0x80-marked continuation bytes. Example: U+00E9 takes the two-byte branch: 0xC0|(0xE9>>6) =
// 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the well-formed sequence at bytes[i], or 0 when it is ill-formed (the ranges of the
// Unicode standard's table of well-formed UTF-8 byte sequences).
std::size_t SequenceLength(std::string_view bytes, std::size_t i) {
  // The lambda reads without a bounds check: at(0) relies on the caller's i < size, and later
  // bytes are read only after the remaining-length test below.
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[i + k]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  // 0xC0 and 0xC1 fall through to the ill-formed branch, because they could only start overlong
  // forms of values below 0x80.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // i < size holds on entry, so the subtraction cannot wrap; a sequence cut off by the end of the
  // input gives 0.
  if (bytes.size() - i < length) return 0;
  if (at(1) < low || at(1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (!IsContinuation(at(k))) return 0;
  }
  return length;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  // Each code unit yields at least one byte, so this is a lower bound on the output size.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t u = text[i];
    if (IsLowSurrogate(u)) return {};
    if (!IsHighSurrogate(u)) {
      AppendUtf8(out, u);
      continue;
    }
    if (i + 1 >= text.size() || !IsLowSurrogate(text[i + 1])) return {};
    // Example: 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
    AppendUtf8(out, cp);
    ++i;
  }
  return out;
}

bool IsValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t length = SequenceLength(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace ostrevane::shell
