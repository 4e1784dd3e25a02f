/*
 * Converts between toolkit channel values and nlohmann JSON in both directions by recursive
 * descent. ChannelValueToJson visits the value with ToJson, whose list and map cases call back
 * into ChannelValueToJson one level deeper; JsonToChannelValue switches on the JSON type, and its
 * array and object cases call back into it the same way. Each entry point checks the depth before
 * doing any work, so the limit bounds recursion in both directions. The first element that fails
 * aborts the whole conversion; in the to-JSON direction out may then hold a partly built array or
 * object.
 */
#include "shell/convert/channel_json.h"

#include <cmath>
#include <limits>

#include "shell/links/utf.h"

namespace ostrevane::shell {
namespace {

using nlohmann::json;
using toolkit::ChannelList;
using toolkit::ChannelMap;
using toolkit::ChannelValue;
using toolkit::CustomValue;

// Copies each element into a JSON array; it is used only for byte and integer vectors, whose
// values JSON can always hold, so it cannot fail. An empty vector gives [].
template <typename T>
json ArrayOf(const std::vector<T>& items) {
  json out = json::array();
  for (const T& item : items) out.push_back(item);
  return out;
}

// Stops at the first NaN or infinity, since a JSON number cannot express either; e.g. {0.5, NaN}
// pushes 0.5 and then returns false, leaving out as [0.5].
bool FiniteArray(const std::vector<double>& items, json& out) {
  out = json::array();
  for (double d : items) {
    if (!std::isfinite(d)) return false;
    out.push_back(d);
  }
  return true;
}

// Each element is converted at depth + 1, so the elements of a list at depth d sit at d + 1; the
// first element that fails fails the list.
bool ListToJson(const ChannelList& list, json& out, int depth) {
  out = json::array();
  for (const ChannelValue& item : list) {
    json element;
    if (!ChannelValueToJson(item, element, depth + 1)) return false;
    out.push_back(std::move(element));
  }
  return true;
}

bool MapToJson(const ChannelMap& map, json& out, int depth) {
  out = json::object();
  for (const auto& [key, value] : map) {
    // Only string keys can become JSON object keys: an integer or other key fails the whole map,
    // and so does a key that is not valid UTF-8.
    const std::string* name = key.AsString();
    if (name == nullptr || !IsValidUtf8(*name)) return false;
    json element;
    if (!ChannelValueToJson(value, element, depth + 1)) return false;
    // Assignment rather than insertion, so if two entries have equal string keys the later one
    // wins; the object orders its keys itself, which is why the test expects "a" before "b".
    out[*name] = std::move(element);
  }
  return true;
}

// One visitor case per channel value kind.
struct ToJson {
  // Written in place by each case; the container cases fill it element by element.
  json& out;
  // Depth of the value being visited, passed to the container helpers, which add one for each
  // element.
  int depth;

  // Each comma expression assigns first and then yields true; the empty variant becomes JSON null.
  bool operator()(std::monostate) { return out = nullptr, true; }
  bool operator()(bool v) { return out = v, true; }
  // 32-bit integers are widened so that every integer reaches JSON as a signed 64-bit value.
  bool operator()(std::int32_t v) { return out = static_cast<std::int64_t>(v), true; }
  bool operator()(std::int64_t v) { return out = v, true; }
  // && short-circuits, so a non-finite double returns false without writing out.
  bool operator()(double v) { return std::isfinite(v) && (out = v, true); }
  bool operator()(const std::string& v) { return IsValidUtf8(v) && (out = v, true); }
  bool operator()(const std::vector<std::uint8_t>& v) { return out = ArrayOf(v), true; }
  bool operator()(const std::vector<std::int32_t>& v) { return out = ArrayOf(v), true; }
  bool operator()(const std::vector<std::int64_t>& v) { return out = ArrayOf(v), true; }
  bool operator()(const std::vector<double>& v) { return FiniteArray(v, out); }
  bool operator()(const ChannelList& v) { return ListToJson(v, out, depth); }
  bool operator()(const ChannelMap& v) { return MapToJson(v, out, depth); }
  // Custom values and 32-bit float lists have no JSON mapping and fail the conversion wherever
  // they sit, including deep inside a map.
  bool operator()(const CustomValue&) { return false; }
  bool operator()(const std::vector<float>&) { return false; }
};

// Builds the list locally and assigns out only after every element has converted, so a failure
// leaves out untouched.
bool ArrayToChannel(const json& array, ChannelValue& out, int depth) {
  ChannelList list;
  list.reserve(array.size());
  for (const json& element : array) {
    ChannelValue item;
    if (!JsonToChannelValue(element, item, depth + 1)) return false;
    list.push_back(std::move(item));
  }
  out = ChannelValue(std::move(list));
  return true;
}

// Keys arrive in the order items() yields them and become string channel keys; like arrays, out is
// written only on success.
bool ObjectToChannel(const json& object, ChannelValue& out, int depth) {
  ChannelMap map;
  map.reserve(object.size());
  for (const auto& [key, element] : object.items()) {
    ChannelValue item;
    if (!JsonToChannelValue(element, item, depth + 1)) return false;
    map.emplace_back(ChannelValue(key), std::move(item));
  }
  out = ChannelValue(std::move(map));
  return true;
}

}  // namespace

// Checked before visiting: with kMaxValueDepth 48, NestedList(48) puts the innermost 7 at depth 48
// and passes, while 49 containers reach depth 49 and fail.
bool ChannelValueToJson(const ChannelValue& value, json& out, int depth) {
  if (depth > kMaxValueDepth) return false;
  return std::visit(ToJson{out, depth}, value.variant());
}

bool JsonToChannelValue(const json& value, ChannelValue& out, int depth) {
  if (depth > kMaxValueDepth) return false;
  switch (value.type()) {
    case json::value_t::null:
      out = ChannelValue();
      return true;
    case json::value_t::boolean:
      out = ChannelValue(value.get<bool>());
      return true;
    // Signed JSON integers; non-negative integers parsed from text usually arrive as
    // number_unsigned and take the next case.
    case json::value_t::number_integer:
      out = ChannelValue(value.get<std::int64_t>());
      return true;
    case json::value_t::number_unsigned: {
      auto u = value.get<std::uint64_t>();
      // 9223372036854775807 passes, but 9223372036854775808 is above the int64 maximum and fails
      // rather than wrapping to a negative.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
      out = ChannelValue(static_cast<std::int64_t>(u));
      return true;
    }
    case json::value_t::number_float:
      out = ChannelValue(value.get<double>());
      return true;
    case json::value_t::string:
      out = ChannelValue(value.get_ref<const std::string&>());
      return true;
    case json::value_t::array:
      return ArrayToChannel(value, out, depth);
    case json::value_t::object:
      return ObjectToChannel(value, out, depth);
    // A binary value, such as one built with json::binary, and the discarded value a non-throwing
    // parse returns on bad text have no channel counterpart.
    case json::value_t::binary:
    case json::value_t::discarded:
      return false;
  }
  // Reached only for a type value outside the listed enumerators.
  return false;
}

}  // namespace ostrevane::shell
