/*
 * Tests resolveSettings against a fake physical network. Literal hosts are put in canonical form
 * without a lookup, and names take the first answer of an available family. Each malformed or
 * unusable endpoint fails with its own message, exactly one peer is required, and no freed buffer
 * keeps a copy of the private key. FakeNetwork answers from a map and records every host it is
 * asked for, so tests can check whether a lookup happened.
 */
#include "site-routing/internal/tunnel/resolve_settings.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/base/freed_secret_watch.h"
#include "platform/base/wipe.h"

namespace ostrevane::tunnel {
namespace {

using netaddr::Addr;

class FakeNetwork : public EndpointResolver {
 public:
  bool HasIPv4() const override { return ipv4; }
  bool HasIPv6() const override { return ipv6; }
  // An unknown host fails the lookup. A known host returns its answers in map order, and each
  // answer must parse as a literal address.
  Result<std::vector<Addr>> LookupHost(const ContextPtr&, std::string_view host) override {
    lookups.emplace_back(host);
    auto it = answers.find(std::string(host));
    if (it == answers.end()) return Fail("no such host");
    std::vector<Addr> addrs;
    for (const auto& text : it->second) addrs.push_back(Addr::Parse(text).value());
    return addrs;
  }

  bool ipv4 = true;
  bool ipv6 = true;
  std::map<std::string, std::vector<std::string>> answers;
  std::vector<std::string> lookups;
};

// Holds exactly one "public_key=" line, so the peer count is met and each case tests only its
// endpoint line.
constexpr std::string_view kPeer = "private_key=aa\nreplace_peers=true\npublic_key=bb\nallowed_ip=0.0.0.0/0\n";

// The endpoint line is appended after the peer lines with a final line feed, so a successful
// result is kPeer, then the rewritten line, then "\n".
Result<std::string> Resolve(FakeNetwork& network, std::string_view endpoint_line, std::string_view settings = kPeer) {
  return resolveSettings(Context::Background(), std::string(settings) + std::string(endpoint_line) + "\n", network);
}

// Covers IPv6 zero compression, a leading zero in the port, an IPv4-mapped address turned into
// plain IPv4, and both port bounds. lookups must stay empty because no literal reaches the
// resolver.
TEST(ResolveSettingsTest, LiteralHostsAreCanonicalisedWithoutLookup) {
  FakeNetwork network;
  struct Case {
    std::string_view line, out;
  } cases[] = {
      {"endpoint=[2001:0db8:0:0:0:0:0:1]:51820", "endpoint=[2001:db8::1]:51820"},
      {"endpoint=203.0.113.7:51820", "endpoint=203.0.113.7:51820"},
      {"endpoint=203.0.113.7:0443", "endpoint=203.0.113.7:443"},
      {"endpoint=[::ffff:203.0.113.7]:1", "endpoint=203.0.113.7:1"},
      {"endpoint=203.0.113.7:65535", "endpoint=203.0.113.7:65535"},
  };
  for (const auto& c : cases) {
    auto settings = Resolve(network, c.line);
    ASSERT_TRUE(settings.has_value()) << c.line << ": " << settings.error().text();
    EXPECT_EQ(*settings, std::string(kPeer) + std::string(c.out) + "\n");
  }
  EXPECT_TRUE(network.lookups.empty());
}

TEST(ResolveSettingsTest, NamesResolveToTheFirstAddressOfAnAvailableFamily) {
  FakeNetwork network;
  network.answers["vpn.example"] = {"2001:db8::5", "203.0.113.9", "203.0.113.10"};
  // The first answer is IPv6, so with IPv6 off it is skipped and the first IPv4 answer wins. With
  // IPv6 on, the first answer wins. Nothing is cached, so both calls do a lookup.
  network.ipv6 = false;
  EXPECT_EQ(Resolve(network, "endpoint=vpn.example:51820").value(), std::string(kPeer) + "endpoint=203.0.113.9:51820\n");
  network.ipv6 = true;
  EXPECT_EQ(Resolve(network, "endpoint=vpn.example:51820").value(), std::string(kPeer) + "endpoint=[2001:db8::5]:51820\n");
  EXPECT_EQ(network.lookups, (std::vector<std::string>{"vpn.example", "vpn.example"}));
}

// With IPv6 off, a name with only IPv6 answers finds nothing. fake.example shows that when the
// first answer of an available family is refused, the line fails even though a later answer
// follows.
TEST(ResolveSettingsTest, EndpointFailures) {
  FakeNetwork network;
  network.ipv6 = false;
  network.answers["v6only.example"] = {"2001:db8::5"};
  network.answers["fake.example"] = {"198.18.0.7", "203.0.113.1"};
  network.answers["zero.example"] = {"0.0.0.0"};
  network.answers["empty.example"] = {};
  struct Case {
    std::string_view line, error;
  } cases[] = {
      {"endpoint=203.0.113.7", "invalid peer address"},
      {"endpoint=2001:db8::1:51820", "invalid peer address"},
      {"endpoint=[2001:db8::1]", "invalid peer address"},
      {"endpoint=:51820", "invalid peer address"},
      {"endpoint=203.0.113.7:", "invalid peer address"},
      {"endpoint=203.0.113.7:0", "invalid peer port"},
      {"endpoint=203.0.113.7:65536", "invalid peer port"},
      {"endpoint=203.0.113.7:+5", "invalid peer port"},
      {"endpoint=203.0.113.7:51820\r", "invalid peer port"},  // a CRLF text
      {"endpoint=v6only.example:51820", "peer address unavailable"},
      {"endpoint=unknown.example:51820", "peer address unavailable"},
      {"endpoint=empty.example:51820", "peer address unavailable"},
      {"endpoint=fake.example:51820", "peer address unavailable"},  // the first usable family is synthetic
      {"endpoint=zero.example:51820", "peer address unavailable"},
      {"endpoint=198.19.0.1:51820", "peer address unavailable"},
      {"endpoint=224.0.0.1:51820", "peer address unavailable"},
      {"endpoint=[::]:51820", "peer address unavailable"},
  };
  // Lines split on "\n" only, so in a CRLF text the carriage return stays in the port and fails
  // it. Literal hosts are refused on the same usability rules as looked-up answers.
  for (const auto& c : cases) {
    auto settings = Resolve(network, c.line);
    ASSERT_FALSE(settings.has_value()) << c.line;
    EXPECT_EQ(settings.error().text(), c.error) << c.line;
  }
}

TEST(ResolveSettingsTest, ExactlyOnePeer) {
  FakeNetwork network;
  const std::string endpoint = "endpoint=203.0.113.7:51820\n";
  // With no "public_key=" line the count is 0; the next call has two.
  auto none = resolveSettings(Context::Background(), "private_key=aa\n" + endpoint, network);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text(), "exactly one tunnel peer required");
  auto two = resolveSettings(Context::Background(), "public_key=a\n" + endpoint + "public_key=b\n", network);
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().text(), "exactly one tunnel peer required");
  // An endpoint error is reported first.
  auto both = resolveSettings(Context::Background(), "public_key=a\nendpoint=x:0\npublic_key=b\n", network);
  ASSERT_FALSE(both.has_value());
  EXPECT_EQ(both.error().text(), "invalid peer port");
  // "public_key=" must begin the line.
  auto indented = resolveSettings(Context::Background(), " public_key=a\n" + endpoint, network);
  // The indented line does not start with the key, so it is not counted and zero peers remain.
  EXPECT_FALSE(indented.has_value());
  // Without a final line feed the text comes back without one.
  EXPECT_EQ(resolveSettings(Context::Background(), "public_key=a\nendpoint=203.0.113.7:1", network).value(),
            "public_key=a\nendpoint=203.0.113.7:1");
}

// The output holds the private key: neither a failure nor a growing output lets a copy go unwiped.
TEST(ResolveSettingsTest, NoCopyOfThePrivateKeyIsFreedUnwiped) {
  const std::string key = "private_key=" + std::string(64, 'c');
  FakeNetwork network;
  network.answers["v.example"] = {"2001:db8:1234:5678:9abc:def0:1234:5678"};  // longer than the name
  struct Case {
    std::string_view line;
    bool resolves;
  } cases[] = {{"endpoint=v.example:1", true}, {"endpoint=203.0.113.7:0", false}, {"endpoint=absent.example:1", false}};
  for (const auto& c : cases) {
    const std::string settings = key + "\npublic_key=bb\n" + std::string(c.line) + "\n";
    // The watch is set up before the call and read after the result is gone, so its count covers
    // everything freed in between.
    ostrevane::testing::FreedSecretWatch watch(key);
    {
      auto resolved = resolveSettings(Context::Background(), settings, network);
      ASSERT_EQ(resolved.has_value(), c.resolves) << c.line;
      // The returned settings still hold the key, so the test wipes them itself before they are
      // freed at the end of the block.
      if (resolved) ostrevane::Wipe(*resolved);
    }
    EXPECT_EQ(watch.Count(), 0) << c.line;
  }
}

}  // namespace
}  // namespace ostrevane::tunnel
