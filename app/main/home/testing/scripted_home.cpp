/*
 * Builds a home screen model over fake native channels and a fake clock, and answers the native
 * methods below at once. Status and connect return the `status` member as it stands, and
 * disconnect rewrites it. The physical network is a fixed Wi-Fi one, the ping cache reads empty
 * and writes succeed, fingerprints come from hashing the identity, and latency batches come from
 * pingAnswer. The controller actions succeed, and selectProfile writes the choice into the
 * registry's library.
 */
#include "app/main/home/testing/scripted_home.h"

#include <cstdio>
#include <functional>

namespace ostrevane::app::testing {

namespace {

constexpr char kVpn[] = "ostrevane/vpn";

const char* const kCountries[] = {"Германия - Берлин", "Нидерланды - Амстердам", "Финляндия - Хельсинки",
                                  "Швеция - Стокгольм", "Польша - Варшава", "Латвия - Рига"};

// Echoes the request's id, network identity and transport, and each profile's id and fingerprint,
// marking every profile reachable now. Latency grows by position: 38, 61 and 84 ms for the first
// three.
Json pingAnswer(const Json& request, std::int64_t nowMillis) {
  Json results = Json::array();
  int i = 0;
  for (const Json& p : request["profiles"]) {
    results.push_back({{"profileId", p["profileId"]},
                       {"configFingerprint", p["configFingerprint"]},
                       {"status", "reachable"},
                       {"latencyMs", 38 + 23 * i++},
                       {"measuredAtMillis", nowMillis}});
  }
  return Json{{"requestId", request["requestId"]},     {"method", "icmp"},
              {"networkIdentity", request["networkIdentity"]}, {"networkTransport", request["networkTransport"]},
              {"results", results}};
}

}  // namespace

ScriptedHome::ScriptedHome(ClientLibrary library) {
  registry.setLibrary(std::move(library));
  // Connect only returns the current status; the stage changes only when answerStatus sets it.
  channels.On(kVpn, "status", [this](const Json&) { return Task<ChannelReply>::Ready(ChannelReply::Success(status)); });
  channels.On(kVpn, "connect", [this](const Json&) { return Task<ChannelReply>::Ready(ChannelReply::Success(status)); });
  channels.On(kVpn, "disconnect", [this](const Json&) {
    status = Json{{"stage", "disconnected"}};
    return Task<ChannelReply>::Ready(ChannelReply::Success(status));
  });
  channels.Reply(kVpn, "physicalNetworkContext", ChannelReply::Success(Json{{"identity", "gallery-net"}, {"transport", "wifi"}}));
  channels.Reply(kVpn, "readPingCache", ChannelReply::Success(""));
  channels.Reply(kVpn, "writePingCache", ChannelReply::Success());
  // The hash is printed with at least 16 zero-padded hex digits and repeated four times, which
  // gives 64 characters where size_t is 64 bits. Equal identities give equal fingerprints, but
  // values differ between standard libraries.
  channels.On(kVpn, "configFingerprint", [](const Json& identity) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016zx", std::hash<std::string>{}(identity.get<std::string>()));
    return Task<ChannelReply>::Ready(ChannelReply::Success(std::string(hex) + hex + hex + hex));
  });
  channels.On("ostrevane/ping", "probeLocations", [this](const Json& request) {
    // Microseconds of virtual time divided by 1000 give the measured-at milliseconds.
    return Task<ChannelReply>::Ready(ChannelReply::Success(pingAnswer(request, clock.NowMicros() / 1000)));
  });
  channels.Reply("ostrevane/links", "openAccount", ChannelReply::Success());
  HomeScreenActions actions;
  // Any id is accepted and becomes the selection in the registry's library.
  actions.selectProfile = [this](std::string id) {
    ClientLibrary next = registry.library();
    next.selectedProfileId = std::move(id);
    registry.setLibrary(std::move(next));
    return Task<bool>::Ready(true);
  };
  actions.removeCollection = [](std::string) { return Task<bool>::Ready(true); };
  actions.refreshSubscription = [] { return Task<bool>::Ready(true); };
  actions.silentSubscriptionSync = [] {};
  // Built last, after the actions are set, over members that the declaration order constructs
  // first.
  model = std::make_unique<HomeScreenModel>(channels, clock, registry, servers, std::move(actions), clipboard);
}

// The model goes before the queued events drain, so whatever it left queued runs with the model
// already gone.
ScriptedHome::~ScriptedHome() {
  model.reset();
  DrainEvents();
}

void ScriptedHome::start() {
  model->start();
  settle();
}

void ScriptedHome::settle(std::chrono::milliseconds by) { clock.Advance(by); }

void ScriptedHome::answerStatus(Json next) {
  status = std::move(next);
  // A full second of virtual time passes after the status changes.
  settle(std::chrono::milliseconds(1000));
}

// Subscription profiles come first (awg2-0, awg2-1, … from the first country on), then manual ones
// (profile-0, … from the fourth country). With two of each the order is awg2-0, awg2-1, profile-0,
// profile-1. The first profile is selected, so it is a subscription one whenever any exist.
ClientLibrary SampleLibrary(int manualProfiles, int subscriptionProfiles, std::optional<Instant> expiresAt,
                            std::string status) {
  ClientLibrary library;
  auto profile = [](std::string id, std::string name, AwgProfileSource source) {
    return AwgClientProfile{.id = std::move(id),
                            .name = std::move(name),
                            .protocol = "awg",
                            .endpoint = "vpn.example:51820",
                            .settingsPayload = "{}",
                            .source = source};
  };
  for (int i = 0; i < subscriptionProfiles; ++i) {
    library.profiles.push_back(profile("awg2-" + std::to_string(i), kCountries[i % 6], AwgProfileSource::subscription));
  }
  for (int i = 0; i < manualProfiles; ++i) {
    library.profiles.push_back(profile("profile-" + std::to_string(i), kCountries[(i + 3) % 6], AwgProfileSource::manual));
  }
  // The session exists only with subscription profiles, whatever `expiresAt` and `status` say.
  if (subscriptionProfiles > 0) {
    library.awg2Session = Awg2DeviceSession{.deviceToken = "OSTRT_gallery",
                                            .deviceId = "device",
                                            .subscriptionId = "sub",
                                            .status = std::move(status),
                                            .expiresAt = expiresAt};
  }
  if (!library.profiles.empty()) library.selectedProfileId = library.profiles.front().id;
  return library;
}

}  // namespace ostrevane::app::testing
