#pragma once

// What a subscription card and the renewal banner show, computed from the subscription binding
// and the current time and never stored.

#include <optional>
#include <string>

#include "app/awg2_subscription/device_session.h"
#include "app/support/iso8601.h"

namespace ostrevane::app {

// The end of a subscription as the user reads it: "DD.MM.YYYY в HH:MM" in local time.
std::string formatExpiryLabel(Instant expiresAt);

struct SubscriptionExpiryPresentation {
  std::string statusLabel;
  std::string expiresLabel;
  std::optional<std::string> remainingLabel;
  bool isExpired = false;

  // None without a session.
  static std::optional<SubscriptionExpiryPresentation> forSession(const std::optional<Awg2DeviceSession>& session,
                                                                  Instant now);

  bool operator==(const SubscriptionExpiryPresentation&) const = default;
};

enum class SubscriptionNoticeKind {
  expired,       // the subscription has ended
  expiringSoon,  // it ends within 24 hours
};

struct SubscriptionNoticePresentation {
  SubscriptionNoticeKind kind = SubscriptionNoticeKind::expired;
  std::string title;
  std::optional<std::string> detail;

  // The renewal banner for an active or expired subscription that has ended or ends within a
  // day; none otherwise.
  static std::optional<SubscriptionNoticePresentation> forSession(const std::optional<Awg2DeviceSession>& session,
                                                                  Instant now);

  bool operator==(const SubscriptionNoticePresentation&) const = default;
};

}  // namespace ostrevane::app
