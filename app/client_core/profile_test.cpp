/*
 * Tests how AwgClientProfile is written to JSON, read back from it and copied. A sample profile
 * with every field set checks the exact output text and a lossless round trip, while hand-written
 * JSON checks how fromJson fills defaults and reads loosely typed values. copyWith is checked for
 * what it keeps and what it normalises.
 */
#include "app/client_core/profile.h"

#include <gtest/gtest.h>

#include "app/support/testing/time_fixture.h"

namespace ostrevane::app {
namespace {

using fixtures::kNow;

// Every field differs from its default, so the round trip and the key-order check cover all
// fourteen keys.
AwgClientProfile sample() {
  AwgClientProfile p;
  p.id = "awg2-p1";
  p.name = "Амстердам";
  p.protocol = "awg2";
  p.endpoint = "vpn.example:443";
  p.addresses = {"10.0.0.2/32"};
  p.dnsServers = {"1.1.1.1"};
  p.mtu = 1420;
  p.settingsPayload = R"({"settings":"x\n"})";
  // The +03:00 offset and half second come back in the expected text as 07:00:00.500Z, so
  // createdAt is written in UTC with milliseconds.
  p.createdAt = *parseIso8601("2026-04-01T10:00:00.5+03:00");
  p.source = AwgProfileSource::subscription;
  p.remoteProfileId = "p1";
  p.revision = 3;
  p.countryCode = "NL";
  // A default telemetry value writes capacity 0 and stale_after_seconds 90 in the expected text;
  // its other fields are null.
  p.telemetry = ServerOnlineTelemetry{};
  return p;
}

TEST(AwgClientProfile, WritesFourteenKeysInOrder) {
  EXPECT_EQ(compactJson(sample().toJson()),
            R"({"id":"awg2-p1","name":"Амстердам","protocol":"awg2","endpoint":"vpn.example:443",)"
            R"("addresses":["10.0.0.2/32"],"dnsServers":["1.1.1.1"],"mtu":1420,"settingsPayload":"{\"settings\":\"x\\n\"}",)"
            R"("createdAt":"2026-04-01T07:00:00.500Z","source":"subscription","remoteProfileId":"p1","revision":3,)"
            R"("countryCode":"NL","telemetry":{"online_users":null,"server_online_users":null,"capacity":0,)"
            R"("load_percent":null,"measured_at":null,"stale_after_seconds":90}})");
  AwgClientProfile bare;
  bare.createdAt = kNow;
  const Json json = bare.toJson();
  EXPECT_EQ(json.size(), 14u);
  EXPECT_TRUE(json["remoteProfileId"].is_null());
  EXPECT_TRUE(json["countryCode"].is_null());
  EXPECT_TRUE(json["telemetry"].is_null());
  EXPECT_EQ(json["source"], "manual");
}

TEST(AwgClientProfile, RoundTrips) {
  const AwgClientProfile p = sample();
  // The defaulted == compares every field, so this shows that fromJson restores everything toJson
  // writes, down to the instant's milliseconds.
  EXPECT_EQ(AwgClientProfile::fromJson(p.toJson(), kNow), p);
}

TEST(AwgClientProfile, FromJsonDefaultsAndReadings) {
  const auto onlyId = AwgClientProfile::fromJson(Json::parse(R"({"id":"x"})"), kNow);
  EXPECT_EQ(onlyId.id, "x");
  EXPECT_EQ(onlyId.name, "VPN-профиль");
  EXPECT_EQ(onlyId.protocol, "awg");
  EXPECT_EQ(onlyId.endpoint, "");
  EXPECT_EQ(onlyId.mtu, 1280);
  EXPECT_EQ(onlyId.revision, 0);
  EXPECT_EQ(onlyId.source, AwgProfileSource::manual);
  EXPECT_TRUE(onlyId.addresses.empty());
  EXPECT_TRUE(onlyId.dnsServers.empty());
  // A missing createdAt takes the `now` passed in, which is kNow here.
  EXPECT_EQ(onlyId.createdAt, kNow);
  EXPECT_EQ(onlyId.settingsPayload, "");

  // mtu is read from numeric text ("1400"). A floating number falls back to 1280 even when it is
  // whole, as 1380.0 shows. A country code is trimmed and upper-cased (" de " gives DE, and "ß"
  // upper-cases to SS), and anything else gives none.
  struct Case {
    const char* json;
    std::int64_t mtu;
    std::optional<std::string> country;
  } cases[] = {
      {R"({"mtu":"1400","countryCode":" de "})", 1400, "DE"},
      {R"({"mtu":1280.0,"countryCode":"DEU"})", 1280, std::nullopt},
      {R"({"mtu":1380.0,"countryCode":5})", 1280, std::nullopt},
      {R"({"mtu":null,"countryCode":"d1"})", 1280, std::nullopt},
      {R"({"mtu":9000,"countryCode":"ß"})", 9000, "SS"},
  };
  for (const auto& c : cases) {
    const auto p = AwgClientProfile::fromJson(Json::parse(c.json), kNow);
    EXPECT_EQ(p.mtu, c.mtu) << c.json;
    EXPECT_EQ(p.countryCode, c.country) << c.json;
  }

  const auto odd = AwgClientProfile::fromJson(
      Json::parse(R"({"id":7,"addresses":[" 10.0.0.2/32 ","",5],"source":"SUBSCRIPTION","createdAt":"garbage",
                      "remoteProfileId":12,"revision":"4","telemetry":"busy"})"),
      kNow);
  // A numeric id or remoteProfileId becomes its text.
  EXPECT_EQ(odd.id, "7");
  // Addresses are trimmed and blanks are dropped, and the number 5 is kept as "5".
  EXPECT_EQ(odd.addresses, (std::vector<std::string>{"10.0.0.2/32", "5"}));
  // Source names match only in lower case, so "SUBSCRIPTION" gives manual.
  EXPECT_EQ(odd.source, AwgProfileSource::manual);
  EXPECT_EQ(odd.createdAt, kNow);
  EXPECT_EQ(odd.remoteProfileId, "12");
  EXPECT_EQ(odd.revision, 4);
  EXPECT_EQ(odd.telemetry, std::nullopt);
}

TEST(AwgClientProfile, CopyWithKeepsWhatIsNotGiven) {
  const AwgClientProfile p = sample();
  const auto same = p.copyWith("awg2-p2");
  EXPECT_EQ(same.id, "awg2-p2");
  EXPECT_EQ(same.countryCode, "NL");
  EXPECT_EQ(same.remoteProfileId, "p1");
  // Copying back with the first id gives a profile equal to the original, so a copy without
  // changes alters only the id.
  EXPECT_EQ(same.copyWith(p.id), p);
  const auto changed = p.copyWith("x", {.source = AwgProfileSource::manual, .revision = 9, .countryCode = " fr "});
  EXPECT_EQ(changed.source, AwgProfileSource::manual);
  EXPECT_EQ(changed.revision, 9);
  EXPECT_EQ(changed.countryCode, "FR");
  EXPECT_EQ(changed.name, p.name);
  // A given code that fails normalisation replaces "NL" with none.
  EXPECT_EQ(p.copyWith("x", {.countryCode = "France"}).countryCode, std::nullopt);
}

}  // namespace
}  // namespace ostrevane::app
