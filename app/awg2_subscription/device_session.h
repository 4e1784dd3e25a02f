#pragma once

// The device's subscription binding: what activation returned and what the latest manifest
// changed. The profile library stores it (key `awg2Session`); it holds the device token, a bearer
// secret that lives only in the protected per-user state.

#include <cstdint>
#include <optional>
#include <string>

#include "app/support/format_error.h"
#include "app/support/iso8601.h"
#include "app/support/json_values.h"

namespace ostrevane::app {

// What copyWith changes besides the status. A clear flag wins over a value given with it;
// clearPreparationMetadata drops readyCount, catalogCount and retryAfterSeconds together.
struct SessionChanges {
  std::optional<std::string> ownerEmail;
  bool clearOwnerEmail = false;
  std::optional<Instant> expiresAt;
  bool clearExpiresAt = false;
  std::optional<Instant> lastSyncedAt;
  std::optional<std::int64_t> readyCount;
  std::optional<std::int64_t> catalogCount;
  std::optional<std::int64_t> retryAfterSeconds;
  bool clearPreparationMetadata = false;
};

struct Awg2DeviceSession {
  std::string deviceToken;  // begins with the device-token prefix
  std::string deviceId;     // not empty
  std::string subscriptionId;  // not empty
  // As the service sends it ("active", "expired", "suspended", "revoked", ...), or "unauthorized"
  // or "inactive" set by the application.
  std::string status;
  std::optional<std::string> ownerEmail;
  std::optional<Instant> expiresAt;
  std::optional<Instant> lastSyncedAt;
  std::optional<std::int64_t> readyCount;    // preparation metadata, 0 to 10,000
  std::optional<std::int64_t> catalogCount;
  std::optional<std::int64_t> retryAfterSeconds;

  // Reads the stored form; a token without the prefix or an empty id fails with
  // "Некорректная сессия AWG2".
  static Parsed<Awg2DeviceSession> fromJson(const Json& object);
  Json toJson() const;

  Awg2DeviceSession copyWith(std::string newStatus, const SessionChanges& changes = {}) const;

  // Whether the subscription is active but its servers are still being prepared.
  bool isPreparing(bool hasSubscriptionProfiles, Instant now) const;
  std::string preparationMessage() const;

  bool operator==(const Awg2DeviceSession&) const = default;
};

// True when the text begins with the service's device-token prefix.
bool hasDeviceTokenPrefix(std::string_view token);

}  // namespace ostrevane::app
