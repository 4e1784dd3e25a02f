#pragma once

// The one canonical form of a domain name that the engine, the DNS proxy and the mapping journal
// all use: lower-case ASCII (international names in their "xn--" form), no trailing dot, at least
// two labels of 1 to 63 letters, digits and inner hyphens, at most 253 bytes.

#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace ostrevane::siterouting {

// Texts of the errors NormalizeDomain returns.
inline constexpr std::string_view kInvalidDomain = "invalid domain";
inline constexpr std::string_view kIpNotDomain = "IP addresses are not domains";
inline constexpr std::string_view kNeedsPublicSuffix = "domain requires a public suffix";

// The canonical form of `text`: surrounding white space and one trailing dot are dropped, the
// name is converted by the UTS #46 lookup rules, then checked. Normalising a canonical name
// gives it back unchanged.
[[nodiscard]] Result<std::string> NormalizeDomain(std::string_view text);

}  // namespace ostrevane::siterouting
