/*
 * Reads values: integers of either width, string-key lookup in maps, and deep equality, which
 * std::variant gives by comparing the kind first and then the contents.
 */
#include "platform/toolkit/value.h"

namespace ostrevane::toolkit {

std::optional<std::int64_t> ChannelValue::AsInteger() const {
  if (const auto* v = TryGet<std::int32_t>()) return *v;
  if (const auto* v = TryGet<std::int64_t>()) return *v;
  return std::nullopt;
}

const ChannelValue* ChannelValue::Find(std::string_view key) const {
  const auto* map = TryGet<ChannelMap>();
  if (map == nullptr) return nullptr;
  for (const auto& [k, v] : *map) {
    // Linear scan in insertion order; the first string key equal to key wins, and keys of other
    // kinds are skipped.
    if (const auto* s = k.AsString(); s != nullptr && *s == key) return &v;
  }
  return nullptr;
}

bool operator==(const ChannelValue& a, const ChannelValue& b) { return a.v_ == b.v_; }

}  // namespace ostrevane::toolkit
