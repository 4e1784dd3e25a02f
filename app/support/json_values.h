#pragma once

// Lenient readers of JSON values that came from outside (the stored library, the service's
// documents, pasted profiles). None of them fails: a value of the wrong kind reads as absent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrevane::app {

// Objects keep their keys in insertion order, so what we write keeps the documented key order.
using Json = nlohmann::ordered_json;

// The member `key` of an object, or nullptr when the value is no object or lacks the key.
const Json* member(const Json& object, std::string_view key);

// The value's text form: a text unchanged, an integer in decimal, a real number in its shortest
// round-trip form with ".0" kept for integral values, true or false, lists and objects as compact
// JSON. Null (and a missing value) has none.
std::optional<std::string> textForm(const Json* value);
std::optional<std::string> textForm(const Json& value);

// The strict integer reading: an integer value unchanged; any other value's text form parsed as a
// decimal integer, so a real number such as 1280.0 gives none.
std::optional<std::int64_t> readInt(const Json* value);
std::optional<std::int64_t> readInt(const Json& value);

// The text form of the object's member `key`, trimmed; "" when the member is absent or null.
std::string trimmedText(const Json& object, std::string_view key);

// A list read as texts: each element's text form, trimmed, empty ones (and nulls) dropped; any
// other value gives the empty list.
std::vector<std::string> readTextList(const Json* value);

// A JSON list of the texts.
Json textArray(const std::vector<std::string>& texts);

// The decoded text, or none when it is not JSON or nests deeper than the frames may (64 levels), so
// no outside text can make a reader recurse through its stack.
std::optional<Json> parseJsonText(std::string_view text);

// Compact JSON text; text that is not valid UTF-8 is replaced rather than refused.
std::string compactJson(const Json& value);

}  // namespace ostrevane::app
