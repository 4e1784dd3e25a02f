/*
 * Converts the per-user state between UserState and its JSON text. EncodeUserState writes an
 * ordered object whose keys always come out in the same order, from version first to sequence
 * last. DecodeUserState parses without exceptions and lays each known key over a copy of the
 * defaults, in this order: numbers, deviceId, library, sites, the two cache strings, presence. Any
 * failing reader aborts the decode, so the caller gets either the fully updated copy or an error,
 * never a half-applied record.
 */
#include "site-routing/cmd/ostrevane-native/user_state.h"

namespace ostrevane::native {

namespace {

using Json = nlohmann::json;

// Each reader leaves `out` as it is for a missing key or JSON null and fails on another type.
Status readBool(const Json& object, const char* key, bool& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return Ok();
  if (!it->is_boolean()) return Fail(std::string("invalid state field ") + key);
  out = it->get<bool>();
  return Ok();
}

Status readString(const Json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return Ok();
  if (!it->is_string()) return Fail(std::string("invalid state field ") + key);
  out = it->get<std::string>();
  return Ok();
}

// Unlike the scalar readers, an explicit null clears the list. Items are gathered into a
// temporary, so a non-string item leaves `out` untouched.
Status readStrings(const Json& object, const char* key, std::vector<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end()) return Ok();
  if (it->is_null()) {
    out.clear();
    return Ok();
  }
  if (!it->is_array()) return Fail(std::string("invalid state field ") + key);
  std::vector<std::string> values;
  for (const auto& item : *it) {
    if (!item.is_string()) return Fail(std::string("invalid state field ") + key);
    values.push_back(item.get<std::string>());
  }
  out = std::move(values);
  return Ok();
}

// Each sub-key is read on its own, so {"sites":{"enabled":true}} changes only `enabled` and keeps
// the other two as they were.
Status readSites(const Json& object, SiteSettings& out) {
  auto it = object.find("sites");
  if (it == object.end() || it->is_null()) return Ok();
  if (!it->is_object()) return Fail("invalid state field sites");
  if (auto st = readBool(*it, "enabled", out.enabled); !st) return st;
  if (auto st = readBool(*it, "bypassRussianDomains", out.bypassRussianDomains); !st) return st;
  return readStrings(*it, "excludedDomains", out.excludedDomains);
}

// Null removes presence, while a missing key keeps it. An object is merged over the current value,
// or over a blank one. Profiles are added or overwritten one by one and never cleared, so existing
// {"a":"x"} plus JSON {"b":"y"} gives both. The work is done on a local copy, so a bad field
// leaves `out` unchanged.
Status readPresence(const Json& object, std::optional<PresenceSettings>& out) {
  auto it = object.find("presence");
  if (it == object.end()) return Ok();
  if (it->is_null()) {
    out.reset();
    return Ok();
  }
  if (!it->is_object()) return Fail("invalid state field presence");
  PresenceSettings presence = out.value_or(PresenceSettings{});
  if (auto st = readString(*it, "deviceToken", presence.deviceToken); !st) return st;
  if (auto st = readString(*it, "deviceId", presence.deviceId); !st) return st;
  if (auto p = it->find("profiles"); p != it->end() && !p->is_null()) {
    if (!p->is_object()) return Fail("invalid state field profiles");
    for (const auto& [local, remote] : p->items()) {
      if (!remote.is_string()) return Fail("invalid state field profiles");
      presence.profiles[local] = remote.get<std::string>();
    }
  }
  out = std::move(presence);
  return Ok();
}

// version must be an integer that fits in 32 bits, so 4294967296 is rejected. sequence must be a
// non-negative integer, so -1 or 1.5 fails.
Status readNumbers(const Json& object, UserState& out) {
  if (auto it = object.find("version"); it != object.end() && !it->is_null()) {
    if (!it->is_number_integer()) return Fail("invalid state field version");
    auto v = it->get<std::int64_t>();
    if (v < INT32_MIN || v > INT32_MAX) return Fail("invalid state field version");
    out.version = static_cast<int>(v);
  }
  if (auto it = object.find("sequence"); it != object.end() && !it->is_null()) {
    if (!it->is_number_unsigned()) return Fail("invalid state field sequence");
    out.sequence = it->get<std::uint64_t>();
  }
  return Ok();
}

}  // namespace

nlohmann::ordered_json EncodeUserState(const UserState& state) {
  nlohmann::ordered_json out;
  out["version"] = state.version;
  out["deviceId"] = state.deviceId;
  if (state.library) out["library"] = *state.library;
  // `sites` and its array are written even when empty, so decoding an encoded file always replaces
  // the list.
  out["sites"] = {{"enabled", state.sites.enabled},
                  {"bypassRussianDomains", state.sites.bypassRussianDomains},
                  {"excludedDomains", nlohmann::ordered_json::array()}};
  for (const auto& domain : state.sites.excludedDomains) out["sites"]["excludedDomains"].push_back(domain);
  // Empty strings are left out; on decode a missing key keeps the default, which is empty in
  // UserState.
  if (!state.pingCache.empty()) out["pingCache"] = state.pingCache;
  if (!state.updatePreferences.empty()) out["updatePreferences"] = state.updatePreferences;
  if (state.presence) {
    nlohmann::ordered_json profiles = nlohmann::ordered_json::object();
    // std::map iterates in key order, so profiles are written sorted by local id.
    for (const auto& [local, remote] : state.presence->profiles) profiles[local] = remote;
    out["presence"] = {{"deviceToken", state.presence->deviceToken},
                       {"deviceId", state.presence->deviceId},
                       {"profiles", std::move(profiles)}};
  }
  out["sequence"] = state.sequence;
  return out;
}

Result<UserState> DecodeUserState(std::string_view text, UserState state) {
  // With exceptions disabled, malformed text yields a discarded value instead of throwing.
  Json object = Json::parse(text, nullptr, false);
  if (object.is_discarded()) return Fail("state is not JSON");
  // A document that is just null decodes to the defaults unchanged.
  if (object.is_null()) return state;
  if (!object.is_object()) return Fail("state is not a JSON object");
  if (auto st = readNumbers(object, state); !st) return std::unexpected(st.error());
  if (auto st = readString(object, "deviceId", state.deviceId); !st) return std::unexpected(st.error());
  // library is read inline because here null must clear the optional instead of keeping it.
  if (auto it = object.find("library"); it != object.end()) {
    if (it->is_null()) {
      state.library.reset();
    } else if (it->is_string()) {
      state.library = it->get<std::string>();
    } else {
      return Fail("invalid state field library");
    }
  }
  if (auto st = readSites(object, state.sites); !st) return std::unexpected(st.error());
  if (auto st = readString(object, "pingCache", state.pingCache); !st) return std::unexpected(st.error());
  if (auto st = readString(object, "updatePreferences", state.updatePreferences); !st) return std::unexpected(st.error());
  if (auto st = readPresence(object, state.presence); !st) return std::unexpected(st.error());
  return state;
}

}  // namespace ostrevane::native
