#pragma once

// Lenient reading of JSON records, the way the tunnel's records are decoded: key names match
// regardless of ASCII letter case (of several matching keys the last one wins), unknown keys are
// ignored, absent keys and null values leave the field at its zero value, and a value of the
// wrong type makes the whole record fail. Integers must be written as integers.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace ostrevane::tunnel::lenient {

inline bool KeyMatches(std::string_view key, std::string_view name) {
  if (key.size() != name.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(key[i]) != lower(name[i])) return false;
  }
  return true;
}

// The value of the last key matching `name`, or nullptr when none matches or it is null.
template <typename Json>
const Json* Find(const Json& object, std::string_view name) {
  const Json* found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (KeyMatches(it.key(), name)) found = &it.value();
  }
  return found != nullptr && found->is_null() ? nullptr : found;
}

// A string value as a std::string, whatever string type the JSON type keeps its texts in.
template <typename Json>
std::string Text(const Json& value) {
  const auto& text = value.template get_ref<const typename Json::string_t&>();
  return std::string(text.data(), text.size());
}

template <typename Json>
bool Read(const Json* value, std::string& out) {
  if (value == nullptr) return true;
  if (!value->is_string()) return false;
  out = Text(*value);
  return true;
}

template <typename Json>
bool Read(const Json* value, bool& out) {
  if (value == nullptr) return true;
  if (!value->is_boolean()) return false;
  out = value->template get<bool>();
  return true;
}

template <typename Json>
bool Read(const Json* value, int64_t& out) {
  if (value == nullptr) return true;
  if (value->is_number_integer() && !value->is_number_unsigned()) {
    out = value->template get<int64_t>();
    return true;
  }
  if (value->is_number_unsigned()) {
    const auto u = value->template get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    out = static_cast<int64_t>(u);
    return true;
  }
  return false;
}

// A list of texts; a null element reads as an empty text.
template <typename Json>
bool Read(const Json* value, std::vector<std::string>& out) {
  if (value == nullptr) return true;
  if (!value->is_array()) return false;
  std::vector<std::string> items;
  items.reserve(value->size());
  for (const auto& item : *value) {
    if (item.is_null()) {
      items.emplace_back();
    } else if (item.is_string()) {
      items.push_back(Text(item));
    } else {
      return false;
    }
  }
  out = std::move(items);
  return true;
}

}  // namespace ostrevane::tunnel::lenient
