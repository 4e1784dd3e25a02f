#pragma once

// The checked readings of the diagnostics object's values; each gives none when its value fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/support/json_values.h"

namespace ostrevane::app::diagnostics {

// A JSON integer (never a real number such as 1.0) from `low` to `high`.
std::optional<std::int64_t> integerIn(const Json* value, std::int64_t low, std::int64_t high);

// Exactly 12 lower-case hexadecimal digits.
std::optional<std::string> shortHash(const Json* value);

// 2 to 4 dot-separated groups of 1 to 3 digits, optionally "+" or "-" and a 1 to 20 character tag.
std::optional<std::string> versionName(const Json* value);

// "YYYY-MM-DDTHH:MM:SS[.fraction]Z" that is a real time, written again in UTC.
std::optional<std::string> startedAtUtc(const Json* value);

// "[v6]:port" or "v4:port" with a parsable address of that family and a port from 1 to 65535,
// written back with the port in plain decimal.
std::optional<std::string> numericEndpoint(const Json& value);

// Of the first three elements of a list, those that are numeric endpoints, without repeats.
std::vector<std::string> endpoints(const Json* value);

// "да", "нет" or "нет данных".
std::string flag(const Json* value);

}  // namespace ostrevane::app::diagnostics
