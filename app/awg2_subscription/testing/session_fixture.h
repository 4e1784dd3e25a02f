/*
 * Builds a bound Awg2DeviceSession for tests: the device token is the build's token prefix plus
 * "token", the device and subscription ids are fixed, and the caller may override the status and
 * the expiry.
 */
#pragma once

// A valid subscription binding for tests.

#include <optional>
#include <string>

#include "app/awg2_subscription/device_session.h"
#include "ostrevane/build_settings.h"

namespace ostrevane::app::fixtures {

inline Awg2DeviceSession boundSession(std::string status = "active", std::optional<Instant> expiresAt = std::nullopt) {
  Awg2DeviceSession session;
  session.deviceToken = std::string(build::kTokenPrefix) + "token";
  session.deviceId = "device-1";
  session.subscriptionId = "subscription-1";
  session.status = std::move(status);
  session.expiresAt = expiresAt;
  return session;
}

}  // namespace ostrevane::app::fixtures
