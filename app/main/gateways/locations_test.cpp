/*
 * Checks the location helpers on fixed inputs: country and city naming, endpoint splitting,
 * ranking and recommendation, grouping, byte formatting, and the gateway's bounded, partly cached
 * fingerprint calls against fake native channels. Fresh builds a location that passes the
 * freshness test. Ids prints a list of locations so that each ranking case reads as ids, with a
 * star on the recommended one.
 */
#include "app/main/gateways/locations.h"

#include <gtest/gtest.h>

#include "app/native_platform/testing/fake_native_channels.h"
#include "platform/toolkit/testing.h"

namespace ostrevane::app {
namespace {

using namespace std::chrono_literals;

TEST(LocationsTest, CountryAndCityTable) {
  struct Case {
    std::optional<std::string> code;
    std::string name;
    CountryAndCity expected;
  };
  // The Swiss and Swedish names check the keyword row order, "che" checks an equals keyword, and
  // the last two check hyphen splitting and an empty city.
  const Case cases[] = {
      {std::nullopt, "Германия - Берлин", {"DE", "Германия", "Берлин"}},
      {std::nullopt, "Мой сервер", {"UN", "Мой сервер", "сервер"}},
      {std::nullopt, "", {"UN", "VPN-сервер", "сервер"}},
      {"DE", "anything", {"DE", "Германия", "сервер"}},
      {"XY", " Свой | Город ", {"XY", "Свой | Город", "Город"}},
      {std::nullopt, "Швейцария", {"CH", "Швейцария", "сервер"}},
      {std::nullopt, "Swiss · Zurich", {"CH", "Швейцария", "Zurich"}},
      {std::nullopt, "Швеция — Стокгольм", {"SE", "Швеция", "Стокгольм"}},
      {std::nullopt, "che", {"CZ", "Чехия", "сервер"}},
      {std::nullopt, "usa-east-1", {"US", "США", "1"}},
      {std::nullopt, "Russia-", {"RU", "Россия", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(countryAndCity(c.code, c.name), c.expected) << c.name;

  AwgClientProfile trailing{.id = "x", .name = "Russia-", .endpoint = "vpn.example:51820"};
  EXPECT_EQ(locationFromProfile(trailing, std::nullopt).city, "vpn.example");  // an empty city shows the host
}

TEST(LocationsTest, EndpointSplitting) {
  // These cover bracketed IPv6, surrounding spaces, a missing port, a leading colon and a
  // non-numeric port.
  const std::pair<std::string, Endpoint> cases[] = {
      {"[2001:db8::1]:51820", {"2001:db8::1", 51820}}, {" host.example:443 ", {"host.example", 443}},
      {"host.example", {"host.example", 0}},           {":51820", {":51820", 0}},
      {"host:abc", {"host", 0}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(splitEndpoint(text), expected) << text;
}

LocationModel Fresh(const std::string& id, std::int64_t ping, std::optional<std::int64_t> online, Instant now) {
  // Reachable with a ping and probed a minute ago, so the ranking treats it as fresh; any
  // telemetry has capacity 100, so the online count equals the load percent.
  LocationModel l{.profileId = id, .pingMs = ping, .probeState = PingProbeState::reachable, .probedAt = now - 1min};
  if (online) {
    l.telemetry = ServerOnlineTelemetry{.onlineUserCount = *online, .capacity = 100};
  }
  return l;
}

std::vector<std::string> Ids(const std::vector<LocationModel>& ls) {
  std::vector<std::string> out;
  // A star marks the recommended location.
  for (const auto& l : ls) out.push_back(l.profileId + (l.recommended ? "*" : ""));
  return out;
}

TEST(LocationsTest, RankingByScoreWithFullLast) {
  Instant now = currentInstant();
  // Gives the telemetry a measurement time of now and a freshness window, so the ranking can read
  // its load.
  auto telemetryNow = [&](LocationModel l) {
    if (l.telemetry) {
      l.telemetry->measurementTime = now;
      l.telemetry->loadPercentage = double(*l.telemetry->onlineUserCount);
      l.telemetry->freshnessSeconds = 120;
    }
    return l;
  };
  std::vector<LocationModel> ls = {telemetryNow(Fresh("A", 40, 80, now)), telemetryNow(Fresh("B", 100, 10, now)),
                                   telemetryNow(Fresh("C", 30, 100, now)), telemetryNow(Fresh("D", 50, std::nullopt, now))};
  // Scores: A 40+160=200, B 100+20=120, D 50+100=150 with its unknown load; C is full and goes
  // last because other loads are under 100.
  EXPECT_EQ(Ids(rankLocationsByPingAndLoad(ls, now)), (std::vector<std::string>{"B*", "D", "A", "C"}));

  std::vector<LocationModel> full = {telemetryNow(Fresh("X", 90, 100, now)), telemetryNow(Fresh("Y", 20, 100, now))};
  // When every location is full, the full-last rule is off and the score alone decides: Y at 220
  // before X at 290.
  EXPECT_EQ(Ids(rankLocationsByPingAndLoad(full, now)), (std::vector<std::string>{"Y*", "X"}));
}

TEST(LocationsTest, FreshnessRanksAndNoRecommendation) {
  Instant now = currentInstant();
  LocationModel edge = Fresh("edge", 10, std::nullopt, now);
  // Exactly 15 minutes old is still fresh; one microsecond more is stale, and a probe time in the
  // future is not fresh either.
  edge.probedAt = now - 15min;
  LocationModel stale = Fresh("stale", 5, std::nullopt, now);
  stale.probedAt = now - 15min - 1us;
  LocationModel future = Fresh("future", 5, std::nullopt, now);
  future.probedAt = now + 1s;
  LocationModel unreachable{.profileId = "down", .probeState = PingProbeState::unreachable};
  LocationModel unknown{.profileId = "unknown"};
  auto ranked = rankLocationsByPingAndLoad({unreachable, stale, LocationModel::placeholder(), unknown, future, edge}, now);
  // edge leads as the only fresh location; stale, unknown and future share the second band in
  // input order; down is next; the unavailable placeholder comes last.
  EXPECT_EQ(Ids(ranked), (std::vector<std::string>{"edge*", "stale", "unknown", "future", "down", "no-active-server"}));

  auto none = rankLocationsByPingAndLoad({stale, unknown}, now);
  // Without a fresh location, nothing is recommended.
  EXPECT_EQ(Ids(none), (std::vector<std::string>{"stale", "unknown"}));
}

TEST(LocationsTest, Grouping) {
  ClientLibrary library{.profiles = {AwgClientProfile{.id = "m1", .name = "Мой"},
                                     AwgClientProfile{.id = "s1", .source = AwgProfileSource::subscription}},
                        .awg2Session = Awg2DeviceSession{.deviceToken = "T", .deviceId = "D", .subscriptionId = "SUB"}};
  std::vector<LocationModel> ls = {LocationModel{.profileId = "s1"}, LocationModel{.profileId = "m1"},
                                   LocationModel{.profileId = "gone"}};
  // s1 goes to the subscription card, m1 to its own card, and gone to the last card, which cannot
  // be removed.
  auto groups = groupLocationsBySubscription(library, ls);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].id, "awg2:SUB");
  EXPECT_EQ(groups[0].title, "Ostrevane");
  EXPECT_EQ(groups[0].locations.size(), 1u);
  EXPECT_EQ(groups[1].id, "manual:m1");
  EXPECT_EQ(groups[1].title, "Мой");
  EXPECT_EQ(groups[2].id, "locations");
  EXPECT_FALSE(groups[2].removable);

  ClientLibrary sessionOnly{.awg2Session = library.awg2Session};
  // A session alone still yields the subscription card, with no locations.
  auto empty = groupLocationsBySubscription(sessionOnly, {});
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_TRUE(empty[0].locations.empty());
}

TEST(LocationsTest, TrafficBytes) {
  // 1536 bytes is 1.5 KB, and 10240 bytes is exactly 10 KB, so the decimal is dropped.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 Б"}, {-5, "0 Б"}, {1023, "1023 Б"}, {1536, "1,5 КБ"}, {10240, "10 КБ"}, {1280, "1,3 КБ"},
      {1024LL * 1024 * 1024 * 1024 * 1024, "1024 ТБ"},
  };
  for (auto [bytes, text] : cases) EXPECT_EQ(formatTrafficBytes(bytes), text) << bytes;
}

TEST(LocationsTest, FingerprintCallsAreBoundedAndOnlyDefinitiveAbsencesCached) {
  toolkit::testing::EnsureApp();
  FakeAppClock clock;
  FakeNativeChannels channels;
  ClientRuntimeRegistry registry;
  std::vector<AwgClientProfile> profiles;
  // Ten profiles, none cached yet, each needing its own fingerprint call.
  for (int i = 0; i < 10; ++i) profiles.push_back({.id = "p" + std::to_string(i), .protocol = "awg", .endpoint = "h:1"});
  registry.setLibrary(ClientLibrary{.profiles = profiles});
  int inFlight = 0, maxInFlight = 0;
  std::vector<Pending<ChannelReply>> open;
  // The fake leaves each call open, so the test can count how many overlap.
  channels.On("ostrevane/vpn", "configFingerprint", [&](const Json&) {
    maxInFlight = std::max(maxInFlight, ++inFlight);
    Pending<ChannelReply> p;
    open.push_back(p);
    return p.task();
  });
  LocalVpnServersGateway gateway(channels, clock, registry);
  auto first = gateway.fetchLocations();
  // Answer in waves: two fingerprints, then "busy" for the rest, then config_invalid.
  int answered = 0;
  while (!first.done()) {
    // Each pass answers every open call, then drains events so that the freed slots start queued
    // calls.
    DrainEvents();
    auto pending = std::move(open);
    open.clear();
    for (auto& p : pending) {
      --inFlight;
      ++answered;
      if (answered <= 2) {
        p.Complete(ChannelReply::Success(std::string(64, 'c')));
      } else if (answered <= 9) {
        p.Complete(ChannelReply::Error("busy", "Дождитесь завершения операции"));
      } else {
        p.Complete(ChannelReply::Error("config_invalid", "Не удалось прочитать конфигурацию"));
      }
    }
    DrainEvents();
  }
  // The limit is reached but never exceeded.
  EXPECT_EQ(maxInFlight, LocalVpnServersGateway::kMaxFingerprintCalls);
  EXPECT_EQ(first.result().size(), 10u);
  EXPECT_EQ(first.result()[0].configFingerprint, std::optional<std::string>(std::string(64, 'c')));

  // Calls made so far, so the second fetch's new calls can be counted.
  std::size_t calls = channels.CallsOf("ostrevane/vpn", "configFingerprint").size();
  auto second = gateway.fetchLocations();
  while (!second.done()) {
    DrainEvents();
    auto pending = std::move(open);
    open.clear();
    // Every call repeated in the second fetch succeeds.
    for (auto& p : pending) p.Complete(ChannelReply::Success(std::string(64, 'd')));
    DrainEvents();
  }
  // The seven "busy" answers are asked again; the two fingerprints and the definitive absence are not.
  EXPECT_EQ(channels.CallsOf("ostrevane/vpn", "configFingerprint").size() - calls, 7u);
}

}  // namespace
}  // namespace ostrevane::app
