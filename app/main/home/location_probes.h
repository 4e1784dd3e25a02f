#pragma once

// How latency results land on locations: one result on one location, a new list merged with the
// results already known (on screen or remembered), and the list cleared of its measurements.

#include <vector>

#include "app/main/gateways/location.h"
#include "app/main/gateways/ping_controller.h"
#include "app/main/home/probe_cache.h"

namespace ostrevane::app {

// Above this round-trip time a location is only "ok"; this value itself is still good.
inline constexpr std::int64_t kGoodPingLimitMs = 120;

// No result yet on the kind of network.
PingProbeResult unknownProbe(NetworkTransportKind kind);

// `networkKnown`: the last network context read was known, so the measurement is current.
LocationModel locationWithProbe(const LocationModel& location, const PingProbeResult& result, bool networkKnown);

// Copies without ping, time, reason and recommendation, in the unknown state.
std::vector<LocationModel> withoutProbes(const std::vector<LocationModel>& locations);

// The new list with what is known of each location on `kind`: the shown location's measurement
// when its configuration is unchanged, else a matching remembered result, else none. A location
// that is unavailable or whose configuration changed loses its remembered result. Not ranked.
std::vector<LocationModel> mergeKnownProbes(const std::vector<LocationModel>& shown, std::vector<LocationModel> fresh,
                                            ProbeCache& cache, NetworkTransportKind kind, bool networkKnown);

}  // namespace ostrevane::app
