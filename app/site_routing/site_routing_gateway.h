#pragma once

// The gateway to ostrevane/site_routing: read, save and normalise, each with 30 s. A failure is
// a SiteRoutingException (no handler: "unsupported"; an error answer: its code; the deadline:
// "site_routing_timeout") or a format error of the answer. Holds no state.

#include <chrono>
#include <expected>
#include <set>
#include <string>
#include <variant>

#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/native_platform/native_channels.h"
#include "app/site_routing/site_routing_values.h"

namespace ostrevane::app {

using SiteRoutingFailure = std::variant<SiteRoutingException, FormatError>;

template <typename T>
using SiteRoutingResult = std::expected<T, SiteRoutingFailure>;

class NativeSiteRoutingGateway {
 public:
  static constexpr std::chrono::milliseconds kDeadline{30'000};

  NativeSiteRoutingGateway(NativeChannels& channels, AppClock& clock) : channels_(channels), clock_(clock) {}

  // "unsupported" gives the unavailable settings.
  Task<SiteRoutingResult<SiteRoutingSettings>> getSettings();
  // The domains go as a list in ascending order.
  Task<SiteRoutingResult<SiteRoutingSaveResult>> saveSettings(bool enabled, bool bypassRussianDomains,
                                                              std::set<std::string> domains);
  Task<SiteRoutingResult<SiteRoutingDomain>> normalizeDomain(std::string input);

 private:
  Task<SiteRoutingResult<Json>> call(std::string method, Json arguments);

  NativeChannels& channels_;
  AppClock& clock_;
};

}  // namespace ostrevane::app
