#pragma once

// One-to-one conversion between channel values and JSON. Both directions are strict: a value
// with no faithful counterpart, or nested deeper than kMaxDepth, fails the whole conversion
// (the out value is then not to be used). Called with depth 0; contained values are one level
// deeper than their container.

#include <nlohmann/json.hpp>

#include "platform/toolkit/value.h"

namespace ostrevane::shell {

// The deepest level a value may sit at: 48 containers around a value pass, 49 fail.
inline constexpr int kMaxValueDepth = 48;

// Refuses NaN and infinities, strings and map keys that are not valid UTF-8, map keys that are
// not strings, custom values and 32-bit float lists.
[[nodiscard]] bool ChannelValueToJson(const toolkit::ChannelValue& value, nlohmann::json& out, int depth);

// Integers of every size come back as 64-bit integers (an unsigned value above the largest
// signed one fails), floats as 64-bit floats, arrays as plain lists; binary values fail.
[[nodiscard]] bool JsonToChannelValue(const nlohmann::json& value, toolkit::ChannelValue& out, int depth);

}  // namespace ostrevane::shell
