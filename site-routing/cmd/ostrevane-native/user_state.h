#pragma once

// The per-user state record and its JSON form. Written keys keep a fixed order; reading decodes
// over the defaults, so keys missing from a file keep them, and a value of the wrong type makes
// the whole text unreadable.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/error.h"

namespace ostrevane::native {

struct SiteSettings {
  bool enabled = false;
  bool bypassRussianDomains = true;
  std::vector<std::string> excludedDomains;
  bool operator==(const SiteSettings&) const = default;
};

struct PresenceSettings {
  std::string deviceToken;
  std::string deviceId;  // the service's device id
  std::map<std::string, std::string> profiles;  // local profile id → service profile id
  bool operator==(const PresenceSettings&) const = default;
};

struct UserState {
  int version = 1;
  std::string deviceId;  // installation id
  std::optional<std::string> library;
  SiteSettings sites;
  std::string pingCache;          // written only when non-empty
  std::string updatePreferences;  // written only when non-empty
  std::optional<PresenceSettings> presence;
  std::uint64_t sequence = 0;
  bool operator==(const UserState&) const = default;
};

nlohmann::ordered_json EncodeUserState(const UserState& state);
// Decodes the text over `defaults`.
Result<UserState> DecodeUserState(std::string_view text, UserState defaults);

}  // namespace ostrevane::native
