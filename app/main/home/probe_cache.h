#pragma once

// The remembered latency results per network kind, and their stored text: one compact JSON
// document for one physical network, which the native host keeps unread beside its other state.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "app/main/gateways/ping_controller.h"

namespace ostrevane::app {

// Per transport kind, the result per profile id.
using ProbeCache = std::map<NetworkTransportKind, std::map<std::string, PingProbeResult>>;

// The native host refuses a longer text, so none longer is read either.
inline constexpr std::size_t kMaxProbeCacheBytes = 1'048'576;

// Results without a configuration fingerprint are left out; a kind left empty stays as {}.
std::string encodeProbeCache(const ProbeCache& cache, std::string_view networkIdentity);

struct ProbeCacheReading {
  enum class Action {
    keep,     // the text is not for this network or this format: nothing changes
    replace,  // each kind in `kinds` replaces the remembered results of that kind
    clear,    // the text is malformed: forget everything
  };
  Action action = Action::keep;
  ProbeCache kinds;
};

// `networkIdentity` is the network the screen now knows; an empty one reads nothing.
ProbeCacheReading decodeProbeCache(std::string_view text, std::string_view networkIdentity);

// Applies a reading to the remembered results.
void applyProbeCacheReading(ProbeCache& cache, ProbeCacheReading reading);

}  // namespace ostrevane::app
