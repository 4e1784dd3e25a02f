/*
 * Tests the lenient decoding of connect arguments, the refusal of wrong types with the public
 * invalid-profile error, the round trip through the encoders, and the size limits checked before
 * the payload.
 */
#include "site-routing/internal/tunnel/records.h"

#include <gtest/gtest.h>

namespace ostrevane::tunnel {
namespace {

using nlohmann::json;

// An ASSERT failure here returns only from this helper, so the calling test goes on to its next
// case.
void ExpectInvalidArguments(const Error& error) {
  ASSERT_NE(error.FindPublic(), nullptr);
  EXPECT_EQ(error.FindPublic()->code, "invalid_profile");
  EXPECT_EQ(error.FindPublic()->message, "Некорректные параметры подключения");
}

// Keys match in any letter case and unknown keys are ignored. A null boolean reads as false, and a
// null inside a string list reads as an empty string.
TEST(ConnectArgsTest, DecodesLeniently) {
  const json value = json::parse(R"({
    "PROFILEID": "p1", "profilename": "Home", "protocol": "awg",
    "runtimeConfigPayload": "{}", "isProbe": true, "requestid": "r1", "unknown": [1, 2],
    "siteRouting": {"Enabled": true, "bypassrussiandomains": null, "excludedDomains": ["a.example", null]}
  })");
  auto args = DecodeConnectArgs(value);
  ASSERT_TRUE(args.has_value());
  EXPECT_EQ(args->profileId, "p1");
  EXPECT_EQ(args->profileName, "Home");
  EXPECT_EQ(args->protocol, "awg");
  EXPECT_EQ(args->runtimeConfigPayload, "{}");
  EXPECT_TRUE(args->isProbe);
  EXPECT_EQ(args->requestId, "r1");
  EXPECT_TRUE(args->siteRouting.enabled);
  EXPECT_FALSE(args->siteRouting.bypassRussianDomains);
  EXPECT_EQ(args->siteRouting.excludedDomains, (std::vector<std::string>{"a.example", ""}));

  // An empty object and null both give the default record.
  EXPECT_EQ(DecodeConnectArgs(json::object()).value(), ConnectArgs{});
  EXPECT_EQ(DecodeConnectArgs(json(nullptr)).value(), ConnectArgs{});
  EXPECT_EQ(DecodeSiteRouting(EncodeSiteRouting(args->siteRouting)).value(), args->siteRouting);
  EXPECT_EQ(DecodeConnectArgs(EncodeConnectArgs(*args)).value(), *args);
}

// Each text holds one value of the wrong type, at the top level or inside siteRouting. A number is
// not read as a boolean, and neither is the string "true".
TEST(ConnectArgsTest, RefusesWrongTypes) {
  for (const char* text : {R"([])", R"("x")", R"({"profileId": 5})", R"({"isProbe": "true"})",
                           R"({"siteRouting": []})", R"({"siteRouting": {"excludedDomains": "a.example"}})",
                           R"({"siteRouting": {"excludedDomains": [1]}})", R"({"siteRouting": {"enabled": 1}})"}) {
    auto args = DecodeConnectArgs(json::parse(text));
    ASSERT_FALSE(args.has_value()) << text;
    ExpectInvalidArguments(args.error());
  }
}

// Each limit is tried at exactly 256, which passes, and at 257, which fails. The payload is not
// JSON at all, which shows the check never parses it.
TEST(ConnectArgsTest, LimitsBeforeThePayload) {
  ConnectArgs args;
  args.profileId = std::string(256, 'p');
  args.requestId = std::string(256, 'r');
  args.siteRouting.excludedDomains.assign(256, "a.example");
  args.runtimeConfigPayload = "not even JSON";
  EXPECT_TRUE(CheckConnectArgs(args).has_value());

  ConnectArgs long_profile = args;
  long_profile.profileId += "p";
  ConnectArgs long_request = args;
  long_request.requestId += "r";
  ConnectArgs many_domains = args;
  many_domains.siteRouting.excludedDomains.push_back("b.example");
  for (const ConnectArgs& refused : {long_profile, long_request, many_domains}) {
    auto checked = CheckConnectArgs(refused);
    ASSERT_FALSE(checked.has_value());
    ExpectInvalidArguments(checked.error());
  }
}

}  // namespace
}  // namespace ostrevane::tunnel
