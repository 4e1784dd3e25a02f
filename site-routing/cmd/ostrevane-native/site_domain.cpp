/*
 * Turns user input (a bare host or an http/https link) into a domain in ASCII and display form.
 * normalizeDomain trims, applies byte limits and refused characters, and extracts the host with
 * HostOf. It then lowercases, drops one trailing dot, converts through IDNA, refuses address
 * literals and checks each label. The Unicode form must convert back to the same ASCII before
 * siterouting::NormalizeDomain has the final say. The engine's result is only checked; the
 * returned ascii comes from this file's own conversion.
 */
#include "site-routing/cmd/ostrevane-native/site_domain.h"

#include <algorithm>

#include "platform/netaddr/netaddr.h"
#include "platform/text/idna.h"
#include "site-routing/cmd/ostrevane-native/service_url.h"
#include "site-routing/policy/domain.h"

namespace ostrevane::native {

namespace {

constexpr std::size_t kMaxInputBytes = 4096;
constexpr std::size_t kMaxNameBytes = 253;
constexpr std::size_t kMaxLabelBytes = 63;
// The explicit length keeps the leading NUL; without it the view would end at the '\0' and be
// empty.
constexpr std::string_view kRefused{"\0\r\n\t\\*", 6};
// A bare host containing any of these is refused, so a port, path or userinfo is accepted only
// through the link form.
constexpr std::string_view kHostRefused = "/?#:@[]";

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

Result<std::string> HostOf(std::string_view text) {
  // The presence of "://" alone decides between bare host and link parsing.
  if (text.find("://") == std::string_view::npos) {
    if (text.find_first_of(kHostRefused) != std::string_view::npos) return Fail("invalid host");
    return std::string(text);
  }
  auto url = ParseUrl(text);
  // Any port, even an empty one from "host:", refuses the link, as does a bracketed host.
  if (!url || (url->scheme != "http" && url->scheme != "https") || url->userinfo || url->host.empty() ||
      url->port || url->bracketed) {
    return Fail("invalid URL");
  }
  return url->host;
}

bool IsValidLabel(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabelBytes || label.front() == '-' || label.back() == '-') return false;
  // Runs on IDNA output, so only lowercase letters, digits and inner hyphens pass; an underscore
  // fails.
  return std::ranges::all_of(label, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

Status CheckLabels(std::string_view ascii) {
  std::size_t labels = 0;
  bool valid = true;
  // labels counts dots, so labels + 1 is the label count. Every label is checked, but a missing
  // suffix is reported before an invalid label; "localhost" has one label and is refused.
  for (std::size_t start = 0;; ++labels) {
    std::size_t dot = ascii.find('.', start);
    valid = valid && IsValidLabel(ascii.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (labels + 1 < 2) return Fail("domain needs suffix");
  if (!valid) return Fail("invalid label");
  return Ok();
}

}  // namespace

Result<NormalizedDomain> normalizeDomain(std::string_view input) {
  std::string_view text = Trim(input);
  if (text.empty() || text.size() > kMaxInputBytes || text.find_first_of(kRefused) != std::string_view::npos) {
    return Fail("invalid domain");
  }
  auto host = HostOf(text);
  if (!host) return std::unexpected(host.error());
  std::string lower = LowerAscii(*host);
  // Only one trailing dot goes: "a.b.." keeps "a.b.", whose empty last label then fails
  // CheckLabels.
  if (lower.ends_with('.')) lower.pop_back();

  auto ascii = platform::text::IdnaToAscii(lower);
  if (!ascii || ascii->empty() || ascii->size() > kMaxNameBytes || netaddr::Addr::Parse(*ascii)) {
    return Fail("invalid domain");
  }
  if (auto labels = CheckLabels(*ascii); !labels) return std::unexpected(labels.error());

  auto display = platform::text::IdnaToUnicode(*ascii);
  if (!display) return std::unexpected(display.error());
  auto again = platform::text::IdnaToAscii(*display);
  // Both directions must agree; an input whose Unicode form converts back differently is refused.
  if (!again || *again != *ascii) return Fail("invalid IDNA");

  // The engine's own rules (its input limit, its refused characters) have the last word.
  auto engine = siterouting::NormalizeDomain(*ascii);
  if (!engine) return std::unexpected(engine.error());
  return NormalizedDomain{.ascii = std::move(*ascii), .display = std::move(*display)};
}

}  // namespace ostrevane::native
