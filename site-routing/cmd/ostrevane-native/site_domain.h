#pragma once

// The broker's normaliser of the domains a user types for site routing: a bare name or an http(s)
// link, reduced to its host in the UTS #46 ASCII form, with its Unicode form for display. A name
// is accepted only when the site-routing engine would accept it too, so that a stored list can
// never make a connect fail.

#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace ostrevane::native {

struct NormalizedDomain {
  std::string ascii;
  std::string display;
  bool operator==(const NormalizedDomain&) const = default;
};

// Errors (never shown to the user): "invalid domain", "invalid URL", "invalid host", "domain
// needs suffix", "invalid label", "invalid IDNA", and the engine's own texts.
[[nodiscard]] Result<NormalizedDomain> normalizeDomain(std::string_view text);

}  // namespace ostrevane::native
