#pragma once

// The two documents of the service's device API: the answer of "/api/awg2/activate" and the
// answer of "/api/awg2/manifest". The client has checked `success` before these readers run.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/awg2_subscription/device_session.h"
#include "app/awg2_subscription/server_telemetry.h"
#include "app/support/format_error.h"
#include "app/support/iso8601.h"
#include "app/support/json_values.h"

namespace ostrevane::app {

struct Awg2ActivationResult {
  Awg2DeviceSession session;

  // Fails with "Сервер вернул неполные данные активации" when the token lacks the prefix or the
  // device has no id or subscription id.
  static Parsed<Awg2ActivationResult> fromJson(const Json& object);
};

// One server profile of the manifest.
struct Awg2RemoteProfile {
  std::string id;
  std::string name;
  std::string countryCode;  // possibly empty, not normalised here
  std::int64_t revision = 0;
  std::string config;       // a tunnel profile in the INI form
  std::optional<ServerOnlineTelemetry> telemetry;

  // Fails with "Некорректная конфигурация сервера".
  static Parsed<Awg2RemoteProfile> fromJson(const Json& object);

  bool operator==(const Awg2RemoteProfile&) const = default;
};

struct Awg2Manifest {
  std::string status;
  std::optional<Instant> expiresAt;
  std::vector<Awg2RemoteProfile> profiles;
  bool expiresAtGiven = false;   // the subscription carried `expires_at`, null included
  std::optional<std::string> ownerEmail;
  bool ownerEmailGiven = false;  // `owner_email` was null (forget it) or a valid address
  std::optional<std::int64_t> readyCount;  // the delivered profiles, when catalogCount is valid
  std::optional<std::int64_t> catalogCount;
  std::optional<std::int64_t> retryAfterSeconds;

  static Parsed<Awg2Manifest> fromJson(const Json& object);
};

// Most characters (UTF-16 units) a server profile's configuration may have.
inline constexpr std::size_t kMaxRemoteConfigLength = 524'288;

}  // namespace ostrevane::app
