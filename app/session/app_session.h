#pragma once

// The account view model of the profile tab, built from the library's subscription binding on
// every build of the application state and never stored.

#include <cstdint>
#include <optional>
#include <string>

#include "app/awg2_subscription/device_session.h"
#include "app/support/iso8601.h"

namespace ostrevane::app {

struct AppSession {
  std::string email;
  std::string displayName;
  std::string deviceId;
  std::string deviceLabel;
  std::string apiToken;
  Instant subscriptionExpiresAt{};
  std::int64_t activeDeviceCount = 1;
  std::string trafficLabel;

  // Up to two upper-cased user-perceived characters: the first of the first and of the last word
  // of the display name, the first two of a single word, or the first two of the e-mail.
  std::string initials() const;

  bool operator==(const AppSession&) const = default;
};

// The session of this device: the subscription's owner when one is bound, else the local
// profile. Without an end date the subscription is shown as lasting 3,650 days from now.
AppSession localSession(const std::optional<Awg2DeviceSession>& session, Instant now);

}  // namespace ostrevane::app
