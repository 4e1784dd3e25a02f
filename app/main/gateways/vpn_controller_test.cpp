/*
 * Tests the lenient reading of native VPN snapshots, the filter for error texts shown to users,
 * and NativeVpnController running against fake channels and a fake clock. The fixture's run helper
 * advances the clock, drains pending events and requires the task to be done before returning its
 * result. Each controller test therefore arranges replies with Reply or On, runs a call, and
 * checks what was sent and how the answer was mapped. The cases cover connect's arguments and
 * failures, the status and disconnect fallbacks, fingerprint validation and time-out, and the
 * network-context fallback chain, also after the controller is destroyed. They also cover
 * request-id uniqueness and the presence arguments.
 */
#include "app/main/gateways/vpn_controller.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/native_platform/testing/fake_native_channels.h"
#include "platform/toolkit/testing.h"

namespace ostrevane::app {
namespace {

using namespace std::chrono_literals;

TEST(VpnValuesTest, FromNativeReadsLeniently) {
  // Any value that is not an object, whether null, an array or a number, gives a disconnected
  // snapshot with the default detail text.
  EXPECT_EQ(VpnConnectionSnapshot::fromNative(nullptr).stage, VpnConnectionStage::disconnected);
  EXPECT_EQ(VpnConnectionSnapshot::fromNative(Json::array()).detail, "Отключено");
  EXPECT_EQ(VpnConnectionSnapshot::fromNative(5).stage, VpnConnectionStage::disconnected);

  struct StageCase {
    const char* wire;
    VpnConnectionStage stage;
  };
  // Stage names must match exactly, including case and spacing; connecting maps to routing, and
  // anything unmatched falls back to disconnected.
  const StageCase stages[] = {{"connected", VpnConnectionStage::connected}, {"Connected", VpnConnectionStage::disconnected},
                              {" error", VpnConnectionStage::disconnected}, {"error", VpnConnectionStage::error},
                              {"connecting", VpnConnectionStage::routing},  {"preparing", VpnConnectionStage::preparing}};
  for (const auto& c : stages) {
    auto s = VpnConnectionSnapshot::fromNative(Json{{"stage", c.wire}, {"detail", "Подключение к серверу"}});
    EXPECT_EQ(s.stage, c.stage) << c.wire;
    EXPECT_EQ(s.detail, "Подключение к серверу");
  }

  // Numeric text such as 123 is parsed and 1.9 is truncated to 1. Unparsable text gives 0, a
  // latency of 0 gives none, and a blank identity or a non-boolean confirmed gives none. The
  // transport is trimmed and its case folded, and a missing detail gets the default text.
  auto s = VpnConnectionSnapshot::fromNative(Json{{"rxBytes", "123"}, {"txBytes", 1.9}, {"lastHandshakeAtMillis", "abc"},
                                                  {"probeLatencyMs", 0}, {"networkIdentity", "   "}, {"confirmed", "yes"},
                                                  {"networkTransport", " WiFi "}, {"diagnostics", {{"schemaVersion", 1}}}});
  EXPECT_EQ(s.detail, "Отключено");
  EXPECT_EQ(s.rxBytes, 123);
  EXPECT_EQ(s.txBytes, 1);
  EXPECT_EQ(s.lastHandshakeAtMillis, 0);
  EXPECT_EQ(s.probeLatencyMs, std::nullopt);
  EXPECT_EQ(s.networkIdentity, std::nullopt);
  EXPECT_EQ(s.confirmed, std::nullopt);
  EXPECT_EQ(s.networkTransport, NetworkTransportKind::wifi);
  EXPECT_FALSE(s.diagnostics.has_value());  // only read with stage error
  EXPECT_EQ(VpnConnectionSnapshot::fromNative(Json{{"probeLatencyMs", -5}}).probeLatencyMs, std::nullopt);

  // The request values fill the requested fields, but an isProbe in the answer (true) wins over
  // the request's false.
  RequestValues request{.profileId = "p1", .requestId = "r1", .isProbe = false, .directReply = true};
  auto kept = VpnConnectionSnapshot::fromNative(Json{{"stage", "connected"}, {"isProbe", true}}, request);
  EXPECT_EQ(kept.requestedProfileId, std::optional<std::string>("p1"));
  EXPECT_EQ(kept.requestedRequestId, std::optional<std::string>("r1"));
  EXPECT_EQ(kept.requestedIsProbe, std::optional<bool>(true));
  EXPECT_TRUE(kept.directReply);
}

TEST(VpnValuesTest, PublicErrorMessageFilter) {
  const std::string fallback = "Запасной текст";
  // Surrounding spaces are trimmed. A blank or absent message gets the fallback, as does one
  // containing an address with a port or words such as timeout, resolve or host. A dotted number
  // without a port is kept.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"  Сервер отклонил ключ  ", "Сервер отклонил ключ"},
      {"   ", fallback},
      {std::nullopt, fallback},
      {"Ошибка 10.0.0.1:51820", fallback},
      {"TimeOut while waiting", fallback},
      {"dial: Unable to resolve", fallback},
      {"Нет ответа от host", fallback},
      {"Версия 1.2.3.4 готова", "Версия 1.2.3.4 готова"},
  };
  for (const auto& [message, expected] : cases) EXPECT_EQ(publicVpnErrorMessage(message, fallback), expected);
}

class VpnControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { toolkit::testing::EnsureApp(); }
  template <typename T>
  T run(Task<T> task, std::chrono::milliseconds advance = 0ms) {
    clock.Advance(advance);
    DrainEvents();
    EXPECT_TRUE(task.done());
    return task.result();
  }
  FakeAppClock clock;
  FakeNativeChannels channels;
  ClientRuntimeRegistry registry;
  // Declared after clock, channels and registry, so the references it stores are initialised
  // first.
  NativeVpnController controller{channels, clock, registry};
};

TEST_F(VpnControllerTest, ConnectSendsSixKeysAndMapsFailures) {
  AwgClientProfile profile{.id = "p1", .name = "Германия - Берлин", .protocol = "awg2", .settingsPayload = "{}"};
  // connect looks the profile up in the registry by id, so it must be there before the call.
  registry.setLibrary(ClientLibrary{.profiles = {profile}});
  LocationModel location{.profileId = "p1"};

  channels.Reply("ostrevane/vpn", "connect", ChannelReply::Success(Json{{"stage", "preparing"}}));
  auto snapshot = run(controller.connect(location));
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->stage, VpnConnectionStage::preparing);
  EXPECT_TRUE(snapshot->directReply);
  auto sent = channels.CallsOf("ostrevane/vpn", "connect").at(0).arguments;
  std::vector<std::string> keys;
  for (const auto& [key, value] : sent.items()) keys.push_back(key);
  // The keys are compared in the order they were inserted, which the Json type here keeps.
  EXPECT_EQ(keys, (std::vector<std::string>{"profileId", "profileName", "protocol", "runtimeConfigPayload", "isProbe", "requestId"}));
  // The id returned in the snapshot is the same freshly generated one that was sent.
  EXPECT_EQ(snapshot->requestedRequestId, std::optional<std::string>(sent["requestId"].get<std::string>()));

  // This message contains an address with a port and a timeout word, so the generic text replaces
  // it.
  channels.Reply("ostrevane/vpn", "connect", ChannelReply::Error("connection_failed", "dial udp 1.2.3.4:51820: timeout"));
  EXPECT_EQ(run(controller.connect(location))->detail, "Не удалось подключиться. Проверьте интернет и попробуйте еще раз.");
  channels.Reply("ostrevane/vpn", "connect", ChannelReply::Missing());
  EXPECT_EQ(run(controller.connect(location))->detail, "VPN-модуль недоступен в этой сборке");

  // A profile missing from the registry is answered locally, so the call count must not change.
  std::size_t before = channels.calls().size();
  auto missing = run(controller.connect(LocationModel{.profileId = "removed"}));
  EXPECT_EQ(missing->detail, "Профиль этой локации не найден");
  EXPECT_EQ(channels.calls().size(), before);
}

TEST_F(VpnControllerTest, StatusDisconnectAndProfiles) {
  // No reply has been arranged, so the missing handler reads as disconnected rather than as an
  // error.
  EXPECT_EQ(run(controller.status())->stage, VpnConnectionStage::disconnected);  // no native side
  channels.Reply("ostrevane/vpn", "status", ChannelReply::Error("busy", "x"));
  // An error answer for status is passed through with missingHandler false.
  EXPECT_EQ(run(controller.status()).error(), (VpnCallError{"busy", "x", false}));
  // A blank native message falls back to the fixed disconnect text.
  channels.Reply("ostrevane/vpn", "disconnect", ChannelReply::Error("e", "  "));
  EXPECT_EQ(run(controller.disconnect())->detail, "Не удалось отключить защищенный маршрут");
  EXPECT_TRUE(run(controller.disconnectProfiles({})).has_value());
  EXPECT_TRUE(channels.CallsOf("ostrevane/vpn", "disconnectProfiles").empty());
  channels.Reply("ostrevane/vpn", "disconnectProfiles", ChannelReply::Success());
  EXPECT_TRUE(run(controller.disconnectProfiles({"a", "b"})).has_value());
  // The ids arrive as a bare array.
  EXPECT_EQ(channels.CallsOf("ostrevane/vpn", "disconnectProfiles").at(0).arguments, (Json{"a", "b"}));
}

TEST_F(VpnControllerTest, FingerprintMustBeSixtyFourHexDigits) {
  const std::pair<Json, std::optional<std::string>> cases[] = {
      {std::string(64, 'A'), std::string(64, 'a')},
      {std::string(63, 'a'), std::nullopt},
      {std::string(65, 'a'), std::nullopt},
      {std::string(63, 'a') + "g", std::nullopt},
      {5, std::nullopt},
  };
  for (const auto& [answer, expected] : cases) {
    channels.Reply("ostrevane/vpn", "configFingerprint", ChannelReply::Success(answer));
    EXPECT_EQ(run(controller.configFingerprint("[]")), expected);
  }
  // The native side never answers, so the 2 s fingerprint deadline gives none.
  channels.On("ostrevane/vpn", "configFingerprint", [](const Json&) { return Pending<ChannelReply>().task(); });
  auto late = controller.configFingerprint("[]");
  EXPECT_EQ(run(late, 2000ms), std::nullopt);
}

TEST_F(VpnControllerTest, NetworkContextFallsBackToTheOlderPair) {
  // A numeric identity becomes empty, which is enough to make the context not known.
  channels.Reply("ostrevane/vpn", "physicalNetworkContext", ChannelReply::Success(Json{{"identity", 5}, {"transport", " WiFi "}}));
  auto numeric = run(controller.physicalNetworkContext());
  EXPECT_EQ(numeric, (PhysicalNetworkContext{"", NetworkTransportKind::wifi}));
  EXPECT_FALSE(numeric.isKnown());

  // A missing handler sends the read to the older networkIdentity and networkTransport pair.
  channels.Reply("ostrevane/vpn", "physicalNetworkContext", ChannelReply::Missing());
  channels.Reply("ostrevane/vpn", "networkIdentity", ChannelReply::Success("windows-0123"));
  channels.Reply("ostrevane/vpn", "networkTransport", ChannelReply::Success("ethernet"));
  EXPECT_EQ(run(controller.physicalNetworkContext()), (PhysicalNetworkContext{"windows-0123", NetworkTransportKind::ethernet}));

  // The identity text unknown is cleared, and with a missing transport handler the result equals
  // the unknown context.
  channels.Reply("ostrevane/vpn", "networkIdentity", ChannelReply::Success("unknown"));
  channels.Reply("ostrevane/vpn", "networkTransport", ChannelReply::Missing());
  EXPECT_EQ(run(controller.physicalNetworkContext()), PhysicalNetworkContext::unknownContext());

  // The identity still answers at once and only the transport hangs, so advancing its 2 s deadline
  // ends the read as unknown.
  channels.On("ostrevane/vpn", "networkTransport", [](const Json&) { return Pending<ChannelReply>().task(); });
  auto expired = controller.physicalNetworkContext();
  EXPECT_EQ(run(expired, 2000ms), PhysicalNetworkContext::unknownContext());

  // An error answer for the newer call gives unknown without falling back to the older pair.
  channels.Reply("ostrevane/vpn", "physicalNetworkContext", ChannelReply::Error("x", "y"));
  EXPECT_EQ(run(controller.physicalNetworkContext()), PhysicalNetworkContext::unknownContext());
}

// The home screen gives up on a context read after 900 ms and may be gone before the answer
// comes; an answer that sends the read on to the older pair still gets its result.
TEST_F(VpnControllerTest, TheOlderPairIsAskedAfterTheControllerIsGone) {
  std::optional<Pending<ChannelReply>> held;
  channels.On("ostrevane/vpn", "physicalNetworkContext", [&](const Json&) { return held.emplace().task(); });
  channels.Reply("ostrevane/vpn", "networkIdentity", ChannelReply::Success("windows-0123"));
  channels.Reply("ostrevane/vpn", "networkTransport", ChannelReply::Success("wifi"));
  auto owned = std::make_unique<NativeVpnController>(channels, clock, registry);
  auto context = owned->physicalNetworkContext();
  owned.reset();
  // A null success arrives only after the controller is destroyed, so the fallback runs through
  // the continuation's own copy.
  held->Complete(ChannelReply::Success(nullptr));
  EXPECT_EQ(run(context), (PhysicalNetworkContext{"windows-0123", NetworkTransportKind::wifi}));
}

TEST_F(VpnControllerTest, RequestIdsDifferInTheirCounter) {
  auto a = NativeVpnController::newRequestId(clock);
  auto b = NativeVpnController::newRequestId(clock);
  EXPECT_NE(a, b);
  // The fake clock does not move between the two calls, so both ids share their microsecond part.
  EXPECT_EQ(a.substr(0, a.find('-')), b.substr(0, b.find('-')));  // same microsecond
  auto counter = [](const std::string& id) { return std::stoull(id.substr(id.find('-') + 1)); };
  // With no other id made in between, the shared counter makes the second id's counter exactly one
  // more.
  EXPECT_EQ(counter(b), counter(a) + 1);
}

TEST_F(VpnControllerTest, PresenceArgumentsListSubscriptionProfilesWithServiceIds) {
  // Only awg2-1 qualifies: awg2-2 has no remote id, and manual is not a subscription profile.
  ClientLibrary library{.profiles = {AwgClientProfile{.id = "awg2-1", .source = AwgProfileSource::subscription, .remoteProfileId = "1"},
                                     AwgClientProfile{.id = "awg2-2", .source = AwgProfileSource::subscription},
                                     AwgClientProfile{.id = "manual", .remoteProfileId = "9"}}};
  // Without a session, even awg2-1 is left out, and the token and device id are null.
  EXPECT_EQ(presenceArguments(library), (Json{{"deviceToken", nullptr}, {"deviceId", nullptr}, {"profiles", Json::object()}}));
  library.awg2Session = Awg2DeviceSession{.deviceToken = "T", .deviceId = "D", .subscriptionId = "S"};
  EXPECT_EQ(presenceArguments(library), (Json{{"deviceToken", "T"}, {"deviceId", "D"}, {"profiles", {{"awg2-1", "1"}}}}));
}

}  // namespace
}  // namespace ostrevane::app
