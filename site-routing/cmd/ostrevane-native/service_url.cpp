/*
 * Splits absolute addresses without normalising them, for callers that must check each part.
 * ParseUrl refuses spaces and control bytes and checks the scheme. It then peels the fragment,
 * query and path off the text after "://", and SplitAuthority divides what remains into userinfo,
 * host and port. Presence is kept apart from emptiness with std::optional, so callers can refuse
 * "host:" or a bare "?". DecodePath turns percent escapes into raw bytes after the split, and the
 * case helpers work on ASCII only.
 */
#include "site-routing/cmd/ostrevane-native/service_url.h"

#include <algorithm>

namespace ostrevane::native {

namespace {

// ASCII only: bytes outside A–Z, including those above 0x7F, pass unchanged and no locale is
// consulted.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsSchemeChar(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Status SplitAuthority(std::string_view authority, SplitUrl& url) {
  // The last '@' splits, so "a@b@host" gives userinfo "a@b" and host "host".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    url.userinfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  std::string_view rest;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return Fail("invalid url");
    // Only the text between the brackets is kept; "[]" gives an empty host.
    url.host = std::string(authority.substr(1, close - 1));
    url.bracketed = true;
    rest = authority.substr(close + 1);
    // After ']' only nothing or ":port" may follow.
    if (!rest.empty() && !rest.starts_with(':')) return Fail("invalid url");
  } else {
    // Without brackets the first colon splits, so "h:1:2" gives port "1:2".
    auto colon = authority.find(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) rest = authority.substr(colon);
  }
  // rest begins with ':', which is skipped; "host:" yields a present, empty port.
  if (!rest.empty()) url.port = std::string(rest.substr(1));
  return Ok();
}

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return Lower(x) == Lower(y); });
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && EqualsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

Result<SplitUrl> ParseUrl(std::string_view text) {
  // Compared as unsigned so bytes of 0x80 and above pass while every ASCII control, space and DEL
  // fail.
  if (std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
    return Fail("invalid url");
  }
  auto marker = text.find("://");
  // A marker at 0 would mean an empty scheme.
  if (marker == std::string_view::npos || marker == 0) return Fail("invalid url");
  SplitUrl url;
  for (std::size_t i = 0; i < marker; ++i) {
    if (!IsSchemeChar(text[i], i == 0)) return Fail("invalid url");
  }
  url.scheme = LowerAscii(text.substr(0, marker));
  std::string_view rest = text.substr(marker + 3);
  // The fragment is cut first, so "h/p#a?b" has fragment "a?b" and no query.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  // The authority ends at the first slash; without one the whole rest is authority and the path
  // stays empty.
  auto slash = rest.find('/');
  if (slash != std::string_view::npos) url.path = std::string(rest.substr(slash));
  if (auto st = SplitAuthority(rest.substr(0, slash), url); !st) return std::unexpected(st.error());
  return url;
}

Result<std::string> DecodePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      out.push_back(path[i]);
      continue;
    }
    // Needs two characters after '%': a trailing "%4" fails. "%6D" gives 6*16+13 = 109. A decoded
    // byte can be any value, '/' and NUL included.
    int high = i + 2 < path.size() ? HexValue(path[i + 1]) : -1;
    int low = high >= 0 ? HexValue(path[i + 2]) : -1;
    if (low < 0) return Fail("invalid url");
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

}  // namespace ostrevane::native
