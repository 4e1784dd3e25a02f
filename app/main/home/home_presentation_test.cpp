/*
 * Checks the home presentation functions against tables of expected values, plus one probe-quality
 * boundary. Each case builds a snapshot, model or group, calls the function and compares whole
 * result structs through their defaulted equality. Every check streams the case name or stage
 * name, so a failing row identifies itself. A fixed instant serves as now, which keeps the age and
 * expiry cases deterministic.
 */
#include "app/main/home/home_presentation.h"

#include <gtest/gtest.h>

#include "app/main/home/location_probes.h"
#include "app/session/subscription_presentation.h"

namespace ostrevane::app {
namespace {

using namespace std::chrono_literals;

TEST(HomePresentationTest, HeroTextsByStage) {
  struct Case {
    VpnConnectionStage stage;
    HeroTexts expected;
  };
  // Every snapshot gets the same detail, so the table shows which stages keep it: connected drops
  // it and disconnected replaces it.
  const Case cases[] = {
      {VpnConnectionStage::connected, {"Соединение\nактивно", "Подключено", "Тунель подключен", std::nullopt}},
      {VpnConnectionStage::ready, {"Канал\nготов", "готов", "канал подготовлен", "деталь"}},
      {VpnConnectionStage::disconnected, {"Отключено", "Отключено", "режим маршрута", "Нажмите кнопку, чтобы включить."}},
      {VpnConnectionStage::preparing, {"Подключение\nк сети", "проверка", "готовим маршрут", "деталь"}},
      {VpnConnectionStage::bootstrap, {"Подключение\nк сети", "проверка", "готовим маршрут", "деталь"}},
      {VpnConnectionStage::routing, {"Подключение\nк сети", "проверка", "готовим маршрут", "деталь"}},
      {VpnConnectionStage::disconnecting, {"Подключение\nк сети", "проверка", "готовим маршрут", "деталь"}},
      {VpnConnectionStage::error, {"Ошибка\nсоединения", "ошибка", "требуется повтор", "деталь", true}},
  };
  for (const auto& c : cases) {
    VpnConnectionSnapshot s;
    s.stage = c.stage;
    s.detail = "деталь";
    EXPECT_EQ(heroTextsFor(s), c.expected) << stageName(c.stage);
  }
}

TEST(HomePresentationTest, LatencyColumn) {
  // A fixed instant, so probe ages and expiry labels are computed from a known now rather than
  // from the clock.
  const Instant now = Instant(std::chrono::seconds(1'780'000'000));
  // Builds a reachable location probed age before now on the given network. Its other fields keep
  // LocationModel's defaults, and the expected results rely on those defaults leaving the location
  // available with its probe context current.
  auto reachable = [&](std::optional<std::int64_t> ping, std::chrono::seconds age, NetworkTransportKind net) {
    LocationModel l;
    l.probeState = PingProbeState::reachable;
    l.pingMs = ping;
    l.probedAt = now - age;
    l.probeNetwork = net;
    return l;
  };
  // Starts from a fresh reachable measurement, so the case shows unavailability overriding it even
  // while a batch runs.
  LocationModel unavailable = reachable(42, 1s, NetworkTransportKind::wifi);
  unavailable.isAvailable = false;
  LocationModel otherNetwork = reachable(42, 1s, NetworkTransportKind::wifi);
  otherNetwork.isProbeContextCurrent = false;
  LocationModel checking;
  checking.probeState = PingProbeState::checking;
  LocationModel noAnswer;
  noAnswer.probeReason = "no_response";
  // Built through the reachable helper and then switched, so its ethernet label shows that
  // unreachable results also carry the network.
  LocationModel unreachable = reachable(std::nullopt, 1s, NetworkTransportKind::ethernet);
  unreachable.probeState = PingProbeState::unreachable;
  struct Case {
    const char* name;
    LocationModel location;
    bool busy;
    LatencyText expected;
  };
  // The 900 s and 960 s cases bracket the age limit. noAnswer runs with busy set to show that the
  // default probe state ignores the batch and takes its label from probeReason.
  const Case cases[] = {
      {"unavailable wins", unavailable, true, {"тех", "работы", LatencyTone::muted}},
      {"42 ms on wifi", reachable(42, 1s, NetworkTransportKind::wifi), false, {"42 мс", "Wi-Fi", LatencyTone::good}},
      {"15 minutes is current", reachable(7, 900s, NetworkTransportKind::mobile), false, {"7 мс", "моб. сеть", LatencyTone::good}},
      {"16 minutes is old", reachable(7, 960s, NetworkTransportKind::mobile), false, {"7 мс", "прошлый замер", LatencyTone::good}},
      {"another network is old", otherNetwork, false, {"42 мс", "прошлый замер", LatencyTone::good}},
      {"reachable without ping", reachable(std::nullopt, 1s, NetworkTransportKind::other), false, {"да", "эта сеть", LatencyTone::good}},
      {"unreachable", unreachable, false, {"нет", "кабель", LatencyTone::bad}},
      {"checking while busy", checking, true, {"...", "проверка", LatencyTone::muted}},
      {"checking without a batch", checking, false, {"—", "не проверен", LatencyTone::pending}},
      {"no answer", noAnswer, true, {"—", "нет ответа", LatencyTone::pending}},
      {"never probed", LocationModel{}, false, {"—", "не проверен", LatencyTone::pending}},
  };
  // Each mismatch is reported under its case name.
  for (const auto& c : cases) EXPECT_EQ(latencyTextFor(c.location, c.busy, now), c.expected) << c.name;
}

TEST(HomePresentationTest, ExpiryLines) {
  const Instant now = Instant(std::chrono::seconds(1'780'000'000));
  // A status of nullopt leaves the group without a session, and that group is expected to get the
  // same no-expiry line as a session without expiresAt.
  auto group = [&](std::optional<std::string> status, std::optional<Instant> expires) {
    LocationSubscriptionGroup g{.id = "awg2:s", .title = "Ostrevane", .isSubscription = true};
    if (status) g.session = Awg2DeviceSession{.deviceToken = "t", .deviceId = "d", .subscriptionId = "s", .status = *status, .expiresAt = expires};
    return g;
  };
  // Expected labels come from formatExpiryLabel itself, so these checks test the wording around
  // the label, not the date format.
  const std::string later = formatExpiryLabel(now + 72h);
  const std::string earlier = formatExpiryLabel(now - 1h);
  // A group that is not a subscription gets the fixed label; its session is never read.
  EXPECT_EQ(expiryLineFor(LocationSubscriptionGroup{.id = "manual:x"}, now), (ExpiryLine{"Конфигурация"}));
  EXPECT_EQ(expiryLineFor(group(std::nullopt, std::nullopt), now), (ExpiryLine{"Срок не указан"}));
  EXPECT_EQ(expiryLineFor(group("active", std::nullopt), now), (ExpiryLine{"Срок не указан"}));
  EXPECT_EQ(expiryLineFor(group("active", now + 72h), now), (ExpiryLine{"Действует до " + later}));
  // Padding and capitals in the status are ignored.
  EXPECT_EQ(expiryLineFor(group(" Active ", now + 72h), now), (ExpiryLine{"Действует до " + later}));
  EXPECT_EQ(expiryLineFor(group("suspended", now + 72h), now), (ExpiryLine{"Срок до " + later}));
  // An expiry one hour past wins over the active status and sets the expired flag.
  EXPECT_EQ(expiryLineFor(group("active", now - 1h), now), (ExpiryLine{"Истекла " + earlier, true}));
}

// Checks through locationWithProbe that a reachable 120 ms ping still rates good and 121 ms drops
// to ok. A reachable probe without a ping rates ok, and an unreachable probe rates offline
// whatever its ping.
TEST(HomePresentationTest, ProbeQualityBoundary) {
  const LocationModel l;
  auto quality = [&](std::optional<std::int64_t> ping, PingProbeState state) {
    return locationWithProbe(l, PingProbeResult{.state = state, .pingMs = ping}, true).quality;
  };
  EXPECT_EQ(quality(120, PingProbeState::reachable), PingQuality::good);
  EXPECT_EQ(quality(121, PingProbeState::reachable), PingQuality::ok);
  EXPECT_EQ(quality(std::nullopt, PingProbeState::reachable), PingQuality::ok);
  EXPECT_EQ(quality(10, PingProbeState::unreachable), PingQuality::offline);
}

}  // namespace
}  // namespace ostrevane::app
