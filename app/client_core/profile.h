#pragma once

// One location the application can connect to: a tunnel profile imported by the user or delivered
// with a subscription. Profiles are values; every change builds a new one.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/awg2_subscription/server_telemetry.h"
#include "app/support/iso8601.h"
#include "app/support/json_values.h"

namespace ostrevane::app {

enum class AwgProfileSource {
  manual,        // imported by the user
  subscription,  // delivered by the service
};

// Two upper-case Latin letters, or none: a value that is no text, or whose trimmed upper-cased
// form is anything else, gives none.
std::optional<std::string> normalizeCountryCode(const Json* value);
std::optional<std::string> normalizeCountryCode(std::string_view text);

// What copyWith changes besides the id. Values that are not given keep the old ones, so a copy
// cannot clear a field; a given country code is normalised.
struct ProfileChanges {
  std::optional<AwgProfileSource> source;
  std::optional<std::string> remoteProfileId;
  std::optional<std::int64_t> revision;
  std::optional<ServerOnlineTelemetry> telemetry;
  std::optional<std::string> countryCode;
};

struct AwgClientProfile {
  std::string id;        // "profile-<µs>" for imports, "awg2-<service id>" for subscription profiles
  std::string name;
  std::string protocol;  // "wg", "awg" or "awg2"
  std::string endpoint;  // the first peer's endpoint as written
  std::vector<std::string> addresses;
  std::vector<std::string> dnsServers;
  std::int64_t mtu = 1280;
  std::string settingsPayload;  // the runtime configuration payload, a JSON text
  Instant createdAt{};
  AwgProfileSource source = AwgProfileSource::manual;
  std::optional<std::string> remoteProfileId;
  std::int64_t revision = 0;
  std::optional<std::string> countryCode;  // always normalised
  std::optional<ServerOnlineTelemetry> telemetry;

  // The fourteen keys in order, every key written (a missing value as null).
  Json toJson() const;

  // Never fails: missing or unreadable values take their defaults. `now` is the creation time of
  // a profile whose createdAt is missing or unreadable.
  static AwgClientProfile fromJson(const Json& object, Instant now = currentInstant());

  AwgClientProfile copyWith(std::string newId, const ProfileChanges& changes = {}) const;

  bool operator==(const AwgClientProfile&) const = default;
};

std::string_view profileSourceName(AwgProfileSource source);

}  // namespace ostrevane::app
