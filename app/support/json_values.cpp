/*
 * Lenient JSON helpers: member lookup, text forms of any value, an integer reader built on those
 * forms, trimmed text lists, compact writing, and a depth-checked parse. readInt and readTextList
 * go through textForm, so what counts as an integer or a list entry follows from how each kind is
 * written as text.
 */
#include "app/support/json_values.h"

#include <cmath>

#include "app/support/text.h"
#include "platform/frame/frame.h"

namespace ostrevane::app {

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

namespace {

std::string realText(double value) {
  // The library writes the shortest round-trip text, and an integral double such as 1280.0 comes
  // out without a point, so ".0" is added to keep it distinct from an integer. Non-finite values
  // are left as the library writes them.
  std::string text = Json(value).dump();
  if (std::isfinite(value) && text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::optional<std::string> textForm(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return std::nullopt;
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return realText(value.get<double>());
    default:
      // Arrays, objects and any other remaining kinds come out as compact JSON.
      return compactJson(value);
  }
}

std::optional<std::string> textForm(const Json* value) {
  return value == nullptr ? std::nullopt : textForm(*value);
}

std::optional<std::int64_t> readInt(const Json& value) {
  // Only signed-typed integers are taken directly; unsigned ones go through their text, so
  // 18446744073709551615 overflows parseInteger and gives none. Doubles and booleans fail as text
  // ("1280.0", "true").
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  const auto text = textForm(value);
  return text ? parseInteger(*text) : std::nullopt;
}

std::optional<std::int64_t> readInt(const Json* value) {
  return value == nullptr ? std::nullopt : readInt(*value);
}

std::string trimmedText(const Json& object, std::string_view key) {
  return std::string(trimText(textForm(member(object, key)).value_or("")));
}

Json textArray(const std::vector<std::string>& texts) {
  Json list = Json::array();
  for (const auto& text : texts) list.push_back(text);
  return list;
}

std::vector<std::string> readTextList(const Json* value) {
  std::vector<std::string> texts;
  if (value == nullptr || !value->is_array()) return texts;
  for (const Json& element : *value) {
    const auto text = textForm(element);
    if (!text) continue;
    const std::string_view trimmed = trimText(*text);
    // Numbers are kept as text (5 becomes "5"); nulls were already dropped by textForm.
    if (!trimmed.empty()) texts.emplace_back(trimmed);
  }
  return texts;
}

std::string compactJson(const Json& value) {
  // Compact output (indent -1), with non-ASCII kept as UTF-8 and invalid UTF-8 replaced.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<Json> parseJsonText(std::string_view text) {
  // The depth check runs on the raw text before parsing, so the parser never recurses past the
  // limit.
  if (platform::frame::NestsDeeperThan(text, platform::frame::kMaxNesting)) return std::nullopt;
  // With exceptions off, a parse failure comes back as a discarded value.
  Json decoded = Json::parse(text, nullptr, false);
  if (decoded.is_discarded()) return std::nullopt;
  return decoded;
}

}  // namespace ostrevane::app
