/*
 * Tests parseRuntime on payloads built from one valid JSON object with chosen fields replaced:
 * defaults, order and keys in any letter case, each count and size limit at and one past its
 * boundary, each rejected address class, and which error text wins when several fields are bad.
 * Payload builds the text and ErrorOf turns a result into its error text, so every table row
 * compares a single string.
 */
#include "site-routing/internal/tunnel/runtime.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace ostrevane::tunnel {
namespace {

using nlohmann::json;

// A valid payload with some fields replaced.
std::string Payload(const json& overrides = json::object()) {
  // The base holds only the fields every payload needs, settings and one address, so each other
  // field comes from its default unless a test overrides it.
  json payload = {{"settings", "private_key=00\npublic_key=11\n"}, {"addresses", {"10.8.0.2/24"}}};
  // An override replaces a key of the same spelling or adds a new one; "MTU" is added beside any
  // "mtu" rather than replacing it, because json object keys match exactly.
  for (auto it = overrides.begin(); it != overrides.end(); ++it) payload[it.key()] = it.value();
  // The dump is compact, so the text ends in the object's closing brace, which PayloadSizeLimit
  // depends on.
  return payload.dump();
}

// Returns "" when the payload is accepted, so an empty expected error in the table means the row
// must parse.
std::string ErrorOf(const std::string& payload) {
  auto parsed = parseRuntime(payload);
  return parsed ? "" : parsed.error().text();
}

// The two route views differ: config.routes stays empty as given, while the parsed routes hold
// both default prefixes.
TEST(ParseRuntimeTest, FillsDefaults) {
  auto parsed = parseRuntime(Payload());
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  EXPECT_EQ(parsed->config.mtu, 1280);
  EXPECT_EQ(parsed->config.dnsServers, (std::vector<std::string>{"1.1.1.1", "9.9.9.9"}));
  EXPECT_TRUE(parsed->config.routes.empty());
  ASSERT_EQ(parsed->routes.size(), 2u);
  EXPECT_EQ(parsed->routes[0].ToString(), "0.0.0.0/0");
  EXPECT_EQ(parsed->routes[1].ToString(), "::/0");
  ASSERT_EQ(parsed->addresses.size(), 1u);
  EXPECT_EQ(parsed->addresses[0].ToString(), "10.8.0.2/24");  // host bits kept
  EXPECT_EQ(parsed->config.addresses, (std::vector<std::string>{"10.8.0.2/24"}));
  EXPECT_EQ(parsed->config.settings, "private_key=00\npublic_key=11\n");
}

TEST(ParseRuntimeTest, KeepsGivenListsInOrder) {
  auto parsed = parseRuntime(Payload({{"addresses", {"10.8.0.2/32", "fd00::2/128"}},
                                      {"Routes", {"10.0.0.5/8", "2001:db8::/32"}},
                                      {"dnsservers", {"10.8.0.1", "127.0.0.1"}},
                                      {"MTU", 1420},
                                      {"extra", "ignored"}}));
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  ASSERT_EQ(parsed->addresses.size(), 2u);
  ASSERT_EQ(parsed->routes.size(), 2u);
  EXPECT_EQ(parsed->config.mtu, 1420);
  EXPECT_EQ(parsed->addresses[1].ToString(), "fd00::2/128");
  EXPECT_EQ(parsed->routes[0].ToString(), "10.0.0.5/8");
  EXPECT_EQ(parsed->config.dnsServers, (std::vector<std::string>{"10.8.0.1", "127.0.0.1"}));
}

// Shape errors differ from range errors: mtu 1280.5 or "1280" gives "invalid runtime
// configuration", while 575 gives "invalid tunnel parameters", and both null and 0 fall back to
// 1280.
TEST(ParseRuntimeTest, Boundaries) {
  // Builds a JSON array of n copies of one item, so each count limit is hit exactly and then
  // exceeded by one.
  auto list = [](size_t n, const std::string& item) { return json(std::vector<std::string>(n, item)); };
  struct Case {
    std::string name;
    std::string payload;
    std::string error;  // empty: accepted
  } cases[] = {
      {"mtu absent", Payload(), ""},
      {"mtu 0", Payload({{"mtu", 0}}), ""},
      {"mtu 575", Payload({{"mtu", 575}}), "invalid tunnel parameters"},
      {"mtu 576", Payload({{"mtu", 576}}), ""},
      {"mtu 9000", Payload({{"mtu", 9000}}), ""},
      {"mtu 9001", Payload({{"mtu", 9001}}), "invalid tunnel parameters"},
      {"mtu negative", Payload({{"mtu", -1}}), "invalid tunnel parameters"},
      {"mtu fraction", Payload({{"mtu", 1280.5}}), "invalid runtime configuration"},
      {"mtu text", Payload({{"mtu", "1280"}}), "invalid runtime configuration"},
      {"mtu null", Payload({{"mtu", nullptr}}), ""},
      {"not an object", "[]", "invalid runtime configuration"},
      {"not JSON", "{", "invalid runtime configuration"},
      {"settings empty", Payload({{"settings", ""}}), "invalid runtime configuration"},
      {"settings absent", json{{"addresses", {"10.8.0.2/24"}}}.dump(), "invalid runtime configuration"},
      {"settings 900000", Payload({{"settings", std::string(900'000, 'x')}}), ""},
      {"settings 900001", Payload({{"settings", std::string(900'001, 'x')}}), "invalid runtime configuration"},
      {"settings a number", Payload({{"settings", 1}}), "invalid runtime configuration"},
      {"no addresses", Payload({{"addresses", json::array()}}), "invalid tunnel parameters"},
      {"8 addresses", Payload({{"addresses", list(8, "10.8.0.2/24")}}), ""},
      {"9 addresses", Payload({{"addresses", list(9, "10.8.0.2/24")}}), "invalid tunnel parameters"},
      {"256 routes", Payload({{"routes", list(256, "10.0.0.0/8")}}), ""},
      {"257 routes", Payload({{"routes", list(257, "10.0.0.0/8")}}), "invalid tunnel parameters"},
      {"8 DNS", Payload({{"dnsServers", list(8, "10.8.0.1")}}), ""},
      {"9 DNS", Payload({{"dnsServers", list(9, "10.8.0.1")}}), "invalid tunnel parameters"},
      {"synthetic address", Payload({{"addresses", {"198.18.5.5/24"}}}), "invalid tunnel address"},
      {"synthetic IPv6 address", Payload({{"addresses", {"fd7a:115c:a1e0::9/128"}}}), "invalid tunnel address"},
      {"loopback address", Payload({{"addresses", {"127.0.0.2/8"}}}), "invalid tunnel address"},
      {"multicast address", Payload({{"addresses", {"224.0.0.1/32"}}}), "invalid tunnel address"},
      {"unspecified address", Payload({{"addresses", {"0.0.0.0/0"}}}), "invalid tunnel address"},
      {"unspecified IPv6", Payload({{"addresses", {"::/0"}}}), "invalid tunnel address"},
      {"address without prefix", Payload({{"addresses", {"10.8.0.2"}}}), "invalid tunnel address"},
      {"address null", Payload({{"addresses", {nullptr}}}), "invalid tunnel address"},
      {"second address bad", Payload({{"addresses", {"10.8.0.2/24", "x"}}}), "invalid tunnel address"},
      {"bad route", Payload({{"routes", {"10.0.0.0/33"}}}), "invalid tunnel route"},
      {"route without prefix", Payload({{"routes", {"10.0.0.0"}}}), "invalid tunnel route"},
      {"loopback DNS", Payload({{"dnsServers", {"127.0.0.1"}}}), ""},
      {"synthetic DNS", Payload({{"dnsServers", {"198.19.0.1"}}}), "invalid tunnel DNS"},
      {"synthetic IPv6 DNS", Payload({{"dnsServers", {"fd7a:115c:a1e0::5"}}}), "invalid tunnel DNS"},
      {"multicast DNS", Payload({{"dnsServers", {"ff02::1"}}}), "invalid tunnel DNS"},
      {"unspecified DNS", Payload({{"dnsServers", {"0.0.0.0"}}}), "invalid tunnel DNS"},
      {"DNS with prefix", Payload({{"dnsServers", {"10.8.0.1/32"}}}), "invalid tunnel DNS"},
      // Earlier checks win: a bad mtu is reported before a bad address.
      {"mtu before address", Payload({{"mtu", 1}, {"addresses", {"x"}}}), "invalid tunnel parameters"},
      {"address before route", Payload({{"addresses", {"x"}}, {"routes", {"y"}}}), "invalid tunnel address"},
  };
  // Each row's name is streamed into the failure message, so a failing row can be told apart
  // within the loop.
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.payload), c.error) << c.name;
}

TEST(ParseRuntimeTest, PayloadSizeLimit) {
  // Pad the payload with white space to exactly the limit, then one byte more.
  std::string payload = Payload();
  // The padding goes just before the closing brace, inside the object. If the dump were 60 bytes,
  // 1,048,516 spaces would be added, for a total of 1,048,576.
  payload.insert(payload.size() - 1, std::string(kMaxPayloadBytes - payload.size(), ' '));
  ASSERT_EQ(payload.size(), kMaxPayloadBytes);
  EXPECT_EQ(ErrorOf(payload), "");
  // One more space makes 1,048,577 bytes, which is rejected even though the text is still valid
  // JSON.
  payload.insert(payload.size() - 1, " ");
  EXPECT_EQ(ErrorOf(payload), "invalid runtime configuration");
}

TEST(ParseRuntimeTest, LastKeyOfAnyCaseWins) {
  // The text is written by hand because a json object sorts its keys, so a dump would put "MTU"
  // before "mtu" and reverse which key comes last.
  auto parsed = parseRuntime(R"({"settings":"a","addresses":["10.8.0.2/24"],"mtu":1300,"MTU":1400})");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->config.mtu, 1400);
}

}  // namespace
}  // namespace ostrevane::tunnel
