#pragma once

// The gateway to the method channel ostrevane/vpn: connection control, status, the configuration
// fingerprint, the physical network context, the latency cache and the presence data, each with
// its own deadline and fallback. It holds no state, only the services it was made over, which
// outlive every caller; make one where it is needed. A continuation that may run after its caller
// dropped the controller carries its own copy, never a pointer to the caller's.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/client_core/library.h"
#include "app/client_core/runtime_registry.h"
#include "app/main/gateways/location.h"
#include "app/main/gateways/vpn_values.h"
#include "app/native_platform/native_channels.h"

namespace ostrevane::app {

// An error answer of the native side that a call passes on to its caller.
struct VpnCallError {
  std::string code;
  std::string message;
  bool missingHandler = false;
  bool operator==(const VpnCallError&) const = default;
};

template <typename T>
using VpnResult = std::expected<T, VpnCallError>;

class NativeVpnController {
 public:
  NativeVpnController(NativeChannels& channels, AppClock& clock, const ClientRuntimeRegistry& registry)
      : channels_(channels), clock_(clock), registry_(registry) {}

  Task<VpnResult<VpnConnectionSnapshot>> status();
  Task<VpnResult<VpnConnectionSnapshot>> connect(LocationModel location);
  Task<VpnResult<VpnConnectionSnapshot>> disconnect();
  Task<VpnResult<Done>> disconnectProfiles(std::vector<std::string> profileIds);
  Task<VpnResult<Done>> configureAwg2Presence(ClientLibrary library);
  // 64 lower-case hexadecimal digits, or none on any failure (2 s).
  Task<std::optional<std::string>> configFingerprint(std::string configurationIdentity);
  // The same call, telling also whether an absent fingerprint is the native side's definitive
  // answer (a text that is no fingerprint, or "config_invalid") rather than a passing failure
  // (busy, a time-out, no native side).
  struct FingerprintOutcome {
    std::optional<std::string> fingerprint;
    bool definitive = false;
  };
  Task<FingerprintOutcome> configFingerprintOutcome(std::string configurationIdentity);
  Task<PhysicalNetworkContext> physicalNetworkContext();
  Task<std::string> readPingCache();
  Task<Done> writePingCache(std::string cache);

  // "<µs since the epoch>-<counter>-<secure random below 2^30>".
  static std::string newRequestId(AppClock& clock);

 private:
  Task<std::optional<ChannelReply>> call(std::string method, Json arguments, std::chrono::milliseconds deadline);
  Task<PhysicalNetworkContext> legacyNetworkContext();

  NativeChannels& channels_;
  AppClock& clock_;
  const ClientRuntimeRegistry& registry_;
};

// The presence arguments for the library: token, device id and the subscription profiles that
// have a service id.
Json presenceArguments(const ClientLibrary& library);

// Exactly 64 hexadecimal digits of either case, lower-cased; anything else none.
std::optional<std::string> validFingerprint(const Json& value);

}  // namespace ostrevane::app
