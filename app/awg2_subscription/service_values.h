#pragma once

// Readers of the small values that recur in the service's documents and in the stored session.

#include <cstdint>
#include <optional>
#include <string>

#include "app/support/json_values.h"

namespace ostrevane::app {

// An integer count from 0 to 10,000; anything else (a real number, a negative value, a larger
// one) gives none.
std::optional<std::int64_t> readCount(const Json* value);

// An e-mail address: a text, trimmed, of at most 254 characters, with one at sign between two
// parts without white space or at signs, the second containing a dot with a character on each side.
std::optional<std::string> readOwnerEmail(const Json* value);

}  // namespace ostrevane::app
