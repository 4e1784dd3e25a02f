#pragma once

// Latency batches: the request sent to the native host on ostrevane/ping, the validation of its
// answer, and the probe result with its cache-entry form.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/main/gateways/location.h"
#include "app/native_platform/native_channels.h"
#include "app/support/format_error.h"

namespace ostrevane::app {

struct PingProbeResult {
  PingProbeState state = PingProbeState::unknown;
  NetworkTransportKind network = NetworkTransportKind::unknown;
  std::optional<std::int64_t> pingMs;
  std::optional<Instant> checkedAt;
  std::optional<std::string> configFingerprint;
  std::optional<std::string> configurationIdentity;
  std::string reason;

  // {state, pingMs, checkedAt (ms since the epoch), configFingerprint}, absent values as null.
  Json toJson() const;
  // None when the entry is not usable; a checkedAt outside the representable dates is an error,
  // which makes the whole cache unreadable.
  static Parsed<std::optional<PingProbeResult>> fromJson(const Json& entry, NetworkTransportKind network);
  PingProbeResult forLocation(const LocationModel& location) const;
  bool operator==(const PingProbeResult&) const = default;
};

struct PingBatchRequest {
  std::string requestId;
  PhysicalNetworkContext context;
  Instant startedAt;
  std::vector<LocationModel> locations;

  Json toNative() const;
  // The validated results by profile id; `now` is when the answer was taken.
  std::map<std::string, PingProbeResult> resultsFrom(const Json& answer, Instant now) const;
};

// No state beyond the channels and the clock, which outlive every screen: a batch's late failure
// cancels through a copy, so the home screen may drop its controller while batches are out.
class NativePingController {
 public:
  static constexpr std::chrono::milliseconds kProbeDeadline{8000};
  static constexpr std::chrono::milliseconds kCancelDeadline{300};

  NativePingController(NativeChannels& channels, AppClock& clock) : channels_(channels), clock_(clock) {}

  // The raw answer, or none after any failure, in which case the batch was cancelled first.
  Task<std::optional<Json>> probeLocations(PingBatchRequest request);
  // Failures and the answer are ignored.
  Task<Done> cancel(std::string requestId);

 private:
  NativeChannels& channels_;
  AppClock& clock_;
};

}  // namespace ostrevane::app
