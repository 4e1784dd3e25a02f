#pragma once

// The site-routing settings as the native host keeps them, one normalised domain, the outcome of
// a save, and the check of a canonical domain. Readers of the native answers are strict: a
// malformed answer is a format error with a short English text that nobody sees.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/support/format_error.h"
#include "app/support/json_values.h"

namespace ostrevane::app {

inline constexpr std::size_t kMaxExcludedDomains = 256;

struct SiteRoutingPolicy {
  // 1 to 253 characters; at least two labels split at "."; the last not all digits; each label
  // at most 63 characters of a-z, 0-9 and "-", starting and ending with a letter or digit.
  static bool isCanonicalDomain(std::string_view domain);
};

struct SiteRoutingSettings {
  bool enabled = false;
  bool bypassRussianDomains = true;
  std::set<std::string> excludedDomains;  // canonical ASCII names
  bool isSupported = false;
  bool vpnActive = false;
  std::optional<bool> lockdownEnabled;

  // What a native side without site routing gives.
  static SiteRoutingSettings unavailable() { return {}; }
  static Parsed<SiteRoutingSettings> fromNative(const Json& answer);

  bool operator==(const SiteRoutingSettings&) const = default;
};

struct SiteRoutingDomain {
  std::string ascii;    // the canonical ASCII form, the key everywhere
  std::string display;  // the form shown (Unicode for internationalised names)

  static Parsed<SiteRoutingDomain> fromNative(const Json& answer);
  bool operator==(const SiteRoutingDomain&) const = default;
};

struct SiteRoutingSaveResult {
  SiteRoutingSettings settings;  // as the native host stored them
  bool reconnecting = false;     // the running tunnel reconnects with them

  static Parsed<SiteRoutingSaveResult> fromNative(const Json& answer);
  bool operator==(const SiteRoutingSaveResult&) const = default;
};

// A failed call: "unsupported" (no handler), the native error code, or "site_routing_timeout".
struct SiteRoutingException {
  std::string code;
  bool operator==(const SiteRoutingException&) const = default;
};

}  // namespace ostrevane::app
