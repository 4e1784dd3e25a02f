#pragma once

// The routing policy: which names leave through the physical network instead of the tunnel.
//
// A Policy is built once per engine start and only read afterwards; its const members may be
// called from any number of threads at once.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace ostrevane::siterouting {

inline constexpr size_t kMaxPolicyDomains = 256;
inline constexpr std::string_view kTooManyDomains = "too many domains";

struct Policy {
  // Names under ru, xn--p1ai and su go direct.
  bool russian = false;
  // Excluded domains in canonical form, duplicates removed, in the order first given.
  std::vector<std::string> domains;

  // True when `name` (any text; it is normalised first) goes direct: a Russian-zone name while
  // `russian` is set, or a name equal to an excluded domain or under it at a dot boundary. A
  // name that does not normalise answers false.
  bool Direct(std::string_view name) const;
};

// Fails with "too many domains" for more than 256 entries (counted before duplicates are
// removed) and with the first NormalizeDomain error.
[[nodiscard]] Result<Policy> NewPolicy(bool russian, std::span<const std::string> domains);

// The engine's question with an optional policy: no policy sends nothing direct.
inline bool Direct(const Policy* policy, std::string_view name) { return policy != nullptr && policy->Direct(name); }

}  // namespace ostrevane::siterouting
