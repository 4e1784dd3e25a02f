#pragma once

// The values that travel on the UI toolkit's channels: the fourteen kinds of the standard message
// codec. Strings are UTF-8 byte strings that are not checked here (a converter must be able to
// find ill-formed text), map keys may be of any kind, and custom values and 32-bit float lists
// exist so that the code that must refuse them can see them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ostrevane::toolkit {

class ChannelValue;

using ChannelList = std::vector<ChannelValue>;
// Entries keep the order in which they were added, as the codec's maps do.
using ChannelMap = std::vector<std::pair<ChannelValue, ChannelValue>>;

// A value of a kind the standard codec does not know; `type` is the extension's type code.
struct CustomValue {
  std::int32_t type = 0;
  std::shared_ptr<const void> data;
  bool operator==(const CustomValue& other) const { return type == other.type && data == other.data; }
};

enum class ValueKind {
  kNull,
  kBool,
  kInt32,
  kInt64,
  kFloat64,
  kString,
  kUint8List,
  kInt32List,
  kInt64List,
  kFloat64List,
  kList,
  kMap,
  kCustom,
  kFloat32List,
};

class ChannelValue {
 public:
  using Variant = std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string,
                               std::vector<std::uint8_t>, std::vector<std::int32_t>, std::vector<std::int64_t>,
                               std::vector<double>, ChannelList, ChannelMap, CustomValue, std::vector<float>>;

  ChannelValue() = default;
  ChannelValue(std::nullptr_t) {}
  ChannelValue(bool v) : v_(v) {}
  ChannelValue(std::int32_t v) : v_(v) {}
  ChannelValue(std::int64_t v) : v_(v) {}
  ChannelValue(double v) : v_(v) {}
  ChannelValue(std::string v) : v_(std::move(v)) {}
  ChannelValue(std::string_view v) : v_(std::string(v)) {}
  ChannelValue(const char* v) : v_(std::string(v)) {}
  ChannelValue(std::vector<std::uint8_t> v) : v_(std::move(v)) {}
  ChannelValue(std::vector<std::int32_t> v) : v_(std::move(v)) {}
  ChannelValue(std::vector<std::int64_t> v) : v_(std::move(v)) {}
  ChannelValue(std::vector<double> v) : v_(std::move(v)) {}
  ChannelValue(ChannelList v) : v_(std::move(v)) {}
  ChannelValue(ChannelMap v) : v_(std::move(v)) {}
  ChannelValue(CustomValue v) : v_(std::move(v)) {}
  ChannelValue(std::vector<float> v) : v_(std::move(v)) {}

  ValueKind kind() const { return static_cast<ValueKind>(v_.index()); }
  bool IsNull() const { return kind() == ValueKind::kNull; }

  // The stored value when it has exactly type T, else null.
  template <typename T>
  const T* TryGet() const {
    return std::get_if<T>(&v_);
  }
  template <typename T>
  T* TryGet() {
    return std::get_if<T>(&v_);
  }

  // A 32-bit or 64-bit integer as 64 bits; the codec sends small integers as 32-bit ones.
  std::optional<std::int64_t> AsInteger() const;
  const std::string* AsString() const { return TryGet<std::string>(); }
  // The value under the string key `key` of a map, or null (also when this is not a map).
  const ChannelValue* Find(std::string_view key) const;

  const Variant& variant() const { return v_; }

  friend bool operator==(const ChannelValue& a, const ChannelValue& b);

 private:
  Variant v_;
};

}  // namespace ostrevane::toolkit
