/*
 * Recognises activation codes and the links that carry them. ParseActivationLinkUtf8 checks UTF-8
 * validity and the 2,048-byte limit, then accepts a bare code. Otherwise it matches everything
 * before the first "?" against four fixed link forms in any letter case, and hands the query to
 * CodeFromQuery, which percent-decodes the single code= value and tests it with IsActivationCode.
 * The UTF-16 entry point converts to UTF-8 first, so the limit counts UTF-8 bytes.
 */
#include "shell/links/activation_link.h"

#include <array>

#include "ostrevane/build_settings.h"
#include "shell/links/utf.h"

namespace ostrevane::shell {
namespace {

constexpr std::size_t kCodeLength = 49;
constexpr std::size_t kPrefixLength = 6;
constexpr std::size_t kMaxLinkBytes = 2048;
constexpr std::string_view kCodeKey = "code=";

// Ties the build's prefix to the length that IsActivationCode compares against.
static_assert(build::kActivationPrefix.size() == kPrefixLength);

bool IsCodeByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Only ASCII capitals change; every other byte, multi-byte UTF-8 included, is kept.
std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool IsAcceptedLinkForm(std::string_view lowered) {
  // The caller lowers its whole text, so the host is lowered here too; scheme, host and path then
  // match in any case.
  const std::string https = "https://" + LowerAscii(build::kLinkHost) + "/connect";
  const std::array<std::string, 4> forms = {"ostrevane://connect", "ostrevane://connect/", https, https + "/"};
  for (const auto& form : forms) {
    if (lowered == form) return true;
  }
  return false;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Strict percent-decoding: "%" needs two hexadecimal digits; "+" stays a "+".
std::optional<std::string> PercentDecode(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      out.push_back(value[i]);
      continue;
    }
    // With fewer than three bytes left, as with "%5" at the end, the escape is incomplete and the
    // value is rejected.
    if (value.size() - i < 3) return std::nullopt;
    int high = HexValue(value[i + 1]);
    int low = HexValue(value[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // For example, "%5F" gives 5*16+15 = 95, the byte "_".
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

// The code of the query's single "code=" segment; nothing when there are two or the value is bad.
std::optional<std::string> CodeFromQuery(std::string_view query) {
  std::optional<std::string> code;
  bool seen = false;
  while (true) {
    std::size_t amp = query.find('&');
    std::string_view segment = query.substr(0, amp);
    // The key test is exact and case-sensitive, so "Code=" and the empty segment from "&&" are
    // both skipped.
    if (segment.starts_with(kCodeKey)) {
      // A second code= segment rejects the link even when both values are valid.
      if (seen) return std::nullopt;
      seen = true;
      code = PercentDecode(segment.substr(kCodeKey.size()));
      if (!code || !IsActivationCode(*code)) return std::nullopt;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  // Returns nullopt when no segment starts with code=.
  return code;
}

}  // namespace

bool IsActivationCode(std::string_view bytes) {
  if (bytes.size() != kCodeLength) return false;
  if (bytes.substr(0, kPrefixLength) != build::kActivationPrefix) return false;
  for (char c : bytes.substr(kPrefixLength)) {
    if (!IsCodeByte(c)) return false;
  }
  return true;
}

std::optional<std::string> ParseActivationLinkUtf8(std::string_view text) {
  if (!IsValidUtf8(text) || text.size() > kMaxLinkBytes) return std::nullopt;
  // The bare code is tried before the link forms, so a bare code needs no "?".
  if (text.size() == kCodeLength && IsActivationCode(text)) return std::string(text);
  std::size_t question = text.find('?');
  // With no "?", substr(0, npos) takes the whole text, so an accepted form on its own passes here
  // and fails on the next line.
  if (!IsAcceptedLinkForm(LowerAscii(text.substr(0, question)))) return std::nullopt;
  if (question == std::string_view::npos || question + 1 == text.size()) return std::nullopt;
  // A "#fragment" stays inside the last segment's value, so that value fails the code test.
  return CodeFromQuery(text.substr(question + 1));
}

std::optional<std::string> ParseActivationLink(std::u16string_view text) {
  return ParseActivationLinkUtf8(Utf16ToUtf8(text));
}

}  // namespace ostrevane::shell
