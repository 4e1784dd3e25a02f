#pragma once

// A strict splitter for the absolute addresses the native host checks (the service relay, the
// installer address of the update manifest, links typed as site-routing domains). It keeps what
// the checks need to see, absent apart from empty: a port written as "host:" is a port, a "?" with
// nothing after it is a query.

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace ostrevane::native {

struct SplitUrl {
  std::string scheme;                // lower case
  std::optional<std::string> userinfo;
  std::string host;                  // as written; brackets of an IPv6 literal removed
  bool bracketed = false;            // the host was written in brackets
  std::optional<std::string> port;   // as written, possibly empty
  std::string path;                  // as written (still escaped)
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// Fails with "invalid url" when the text has no "scheme://", a malformed scheme, a control
// character or space, or an unterminated bracket.
[[nodiscard]] Result<SplitUrl> ParseUrl(std::string_view text);

// The path with its percent escapes decoded; fails with "invalid url" for a broken escape.
[[nodiscard]] Result<std::string> DecodePath(std::string_view path);

bool EqualsIgnoringCase(std::string_view a, std::string_view b);
bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix);
std::string LowerAscii(std::string_view text);

}  // namespace ostrevane::native
