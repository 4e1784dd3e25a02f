/*
 * Carries ping probe results over when the location list is rebuilt. mergeKnownProbes walks the
 * fresh list and, for each location, either clears its probe (unavailable, or its configuration
 * identity changed), copies the probe from the location currently shown if that probe was taken on
 * the same network kind, or falls back to a remembered cache entry for that kind that still
 * matches the configuration. locationWithProbe turns a single result into probe fields and a
 * quality, and withoutProbes wipes them all. The cache is keyed by network kind and then by
 * profile id, and mergeKnownProbes erases entries that no longer apply.
 */
#include "app/main/home/location_probes.h"

#include <map>

namespace ostrevane::app {

namespace {

// A remembered result belongs to the location when it was taken for the same configuration; one
// read from storage carries no identity and is matched by both fingerprints.
bool matches(const PingProbeResult& result, const LocationModel& location) {
  // When the result has an identity, only the identity is compared and fingerprints are ignored.
  if (result.configurationIdentity) return *result.configurationIdentity == location.probeConfigurationIdentity();
  // Without an identity, both fingerprints must be present and equal; a missing one on either side
  // means no match.
  return result.configFingerprint && location.configFingerprint && *result.configFingerprint == *location.configFingerprint;
}

}  // namespace

// Only the network kind is set; every other field keeps its default.
PingProbeResult unknownProbe(NetworkTransportKind kind) { return PingProbeResult{.network = kind}; }

LocationModel locationWithProbe(const LocationModel& location, const PingProbeResult& result, bool networkKnown) {
  // Unreachable gives offline; a missing ping or one above kGoodPingLimitMs gives ok; anything
  // else is good, so a ping exactly at the limit is good.
  PingQuality quality = PingQuality::good;
  if (result.state == PingProbeState::unreachable) {
    quality = PingQuality::offline;
  } else if (!result.pingMs || *result.pingMs > kGoodPingLimitMs) {
    quality = PingQuality::ok;
  }
  // The clear flags follow from absent values, so copyWith drops the old ping and time instead of
  // keeping them.
  return location.copyWith({.clearPingMs = !result.pingMs,
                            .clearProbedAt = !result.checkedAt,
                            .isProbeContextCurrent = networkKnown,
                            .pingMs = result.pingMs,
                            .probeNetwork = result.network,
                            .probeReason = result.reason,
                            .probeState = result.state,
                            .probedAt = result.checkedAt,
                            .quality = quality});
}

std::vector<LocationModel> withoutProbes(const std::vector<LocationModel>& locations) {
  std::vector<LocationModel> out;
  out.reserve(locations.size());
  for (const auto& l : locations) {
    // The recommended flag is reset too, while network and context fields are left as they were.
    out.push_back(l.copyWith({.clearPingMs = true,
                              .clearProbedAt = true,
                              .probeReason = std::string(),
                              .probeState = PingProbeState::unknown,
                              .recommended = false}));
  }
  return out;
}

std::vector<LocationModel> mergeKnownProbes(const std::vector<LocationModel>& shown, std::vector<LocationModel> fresh,
                                            ProbeCache& cache, NetworkTransportKind kind, bool networkKnown) {
  // Pointers into shown stay valid only while shown lives; with duplicate profile ids, emplace
  // keeps the first.
  std::map<std::string, const LocationModel*> previous;
  for (const auto& l : shown) previous.emplace(l.profileId, &l);
  // Looked up once, so only results remembered for this network kind are consulted.
  auto remembered = cache.find(kind);
  for (auto& l : fresh) {
    auto found = previous.find(l.profileId);
    const LocationModel* p = found == previous.end() ? nullptr : found->second;
    // An unavailable location or a changed configuration discards both the shown result and the
    // remembered one.
    if (!l.isAvailable || (p && p->probeConfigurationIdentity() != l.probeConfigurationIdentity())) {
      if (remembered != cache.end()) remembered->second.erase(l.profileId);
      l = locationWithProbe(l, unknownProbe(kind), networkKnown);
    } else if (p && p->probeNetwork == kind) {
      l = l.copyWith({.clearPingMs = !p->pingMs,
                      .clearProbedAt = !p->probedAt,
                      .isProbeContextCurrent = networkKnown,
                      .pingMs = p->pingMs,
                      .probeNetwork = p->probeNetwork,
                      .probeReason = p->probeReason,
                      .probeState = p->probeState,
                      .probedAt = p->probedAt});
    } else {
      // A location that was not shown before, or was probed on another network, uses the cache
      // only when matches accepts the entry.
      const PingProbeResult* entry = nullptr;
      if (remembered != cache.end()) {
        auto e = remembered->second.find(l.profileId);
        if (e != remembered->second.end() && matches(e->second, l)) entry = &e->second;
      }
      l = locationWithProbe(l, entry ? *entry : unknownProbe(kind), networkKnown);
    }
  }
  // The fresh list was updated in place and is returned by value.
  return fresh;
}

}  // namespace ostrevane::app
