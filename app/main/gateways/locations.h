#pragma once

// The home screen's locations: one per stored profile, named by country and city, with the
// configuration fingerprint the native host computes; their ranking by fresh latency and load,
// their grouping into cards, and byte counts as text.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/client_core/runtime_registry.h"
#include "app/main/gateways/location.h"
#include "app/native_platform/native_channels.h"

namespace ostrevane::app {

// The compact JSON text of [protocol, endpoint, settingsPayload]: the text whose fingerprint the
// native host computes.
std::string configurationIdentity(const AwgClientProfile& profile);

// Builds a location from a profile and its fingerprint.
LocationModel locationFromProfile(const AwgClientProfile& profile, std::optional<std::string> fingerprint);

struct CountryAndCity {
  std::string code;
  std::string name;
  std::string city;
  bool operator==(const CountryAndCity&) const = default;
};
CountryAndCity countryAndCity(const std::optional<std::string>& countryCode, const std::string& profileName);

struct Endpoint {
  std::string host;
  int port = 0;
  bool operator==(const Endpoint&) const = default;
};
Endpoint splitEndpoint(const std::string& endpoint);

// One gateway for the application's life (the application controller owns it and hands it to
// each home screen it makes), so its fingerprint cache outlives the screens. At most four
// fingerprint calls run at once, because the native host refuses requests beyond its own limit;
// an absent fingerprint is kept only when it was the native side's definitive answer, so a
// passing failure is asked again on the next fetch. An answer that comes after the gateway is
// gone changes nothing.
class LocalVpnServersGateway {
 public:
  static constexpr int kMaxFingerprintCalls = 4;

  LocalVpnServersGateway(NativeChannels& channels, AppClock& clock, const ClientRuntimeRegistry& registry);
  LocalVpnServersGateway(const LocalVpnServersGateway&) = delete;
  LocalVpnServersGateway& operator=(const LocalVpnServersGateway&) = delete;

  Task<std::vector<LocationModel>> fetchLocations();

 private:
  struct State;
  Task<std::optional<std::string>> fingerprintFor(std::string profileId, std::string identity);
  static Task<std::vector<LocationModel>> collect(std::vector<AwgClientProfile> profiles,
                                                  std::vector<Task<std::optional<std::string>>> hashes);

  // Shared with the calls in flight, which hold it weakly.
  std::shared_ptr<State> state_;
};

std::vector<LocationModel> rankLocationsByPingAndLoad(const std::vector<LocationModel>& locations, Instant now);

struct LocationSubscriptionGroup {
  std::string id;
  std::string title;
  std::vector<LocationModel> locations;
  std::optional<Awg2DeviceSession> session;
  bool isSubscription = false;
  bool removable = false;
  bool operator==(const LocationSubscriptionGroup&) const = default;
};

std::vector<LocationSubscriptionGroup> groupLocationsBySubscription(const ClientLibrary& library,
                                                                    const std::vector<LocationModel>& locations);

std::string formatTrafficBytes(std::int64_t bytes);

}  // namespace ostrevane::app
