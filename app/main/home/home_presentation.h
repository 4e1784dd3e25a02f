#pragma once

// What the home screen's views show, as pure functions of the values they are given: the
// connection card's texts by stage, a location row's latency column, and a group card's expiry
// line.

#include <optional>
#include <string>

#include "app/main/gateways/location.h"
#include "app/main/gateways/locations.h"
#include "app/main/gateways/vpn_values.h"

namespace ostrevane::app {

// ready and connected.
bool isUpStage(VpnConnectionStage stage);
// preparing, bootstrap, routing and disconnecting.
bool isTransitionalStage(VpnConnectionStage stage);

struct HeroTexts {
  std::string title;
  std::string statusLabel;
  std::string routeLabel;
  std::optional<std::string> detail;  // none while connected
  bool offersErrorDetails = false;
  bool operator==(const HeroTexts&) const = default;
};

HeroTexts heroTextsFor(const VpnConnectionSnapshot& snapshot);

// The colour of the latency value; the view picks the theme's shade.
enum class LatencyTone { good, bad, pending, muted };

struct LatencyText {
  std::string value;
  std::string label;
  LatencyTone tone = LatencyTone::muted;
  bool operator==(const LatencyText&) const = default;
};

// `pingBusy`: a latency batch runs. A measurement is old when it was taken on another network or
// more than 15 minutes before `now`.
LatencyText latencyTextFor(const LocationModel& location, bool pingBusy, Instant now);

struct ExpiryLine {
  std::string text;
  bool expired = false;
  bool operator==(const ExpiryLine&) const = default;
};

ExpiryLine expiryLineFor(const LocationSubscriptionGroup& group, Instant now);

// The account page's address as the user may type it: the service host followed by "/account/".
std::string accountPageText();

}  // namespace ostrevane::app
