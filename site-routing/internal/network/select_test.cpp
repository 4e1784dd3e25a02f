/*
 * Table-driven tests of Select and IdentityInput over hand-built snapshots, with no system reads.
 * Ethernet makes a qualifying adapter with LUID 1000 plus its index, equal IPv4 and IPv6 indexes,
 * one link-local and one IPv4 address, and one DNS server. Default makes a prefix-0 route with a
 * gateway. Each test changes one part of that base and checks the choice of route, the qualifying
 * rules, exclusion, the IPv6-only case, DNS cleanup, the source address and the identity.
 */
#include "site-routing/internal/network/select.h"

#include <gtest/gtest.h>

namespace ostrevane::network {
namespace {

netaddr::Addr A(const char* text) { return *netaddr::Addr::Parse(text); }

Adapter Ethernet(uint32_t index, const char* name = "eth") {
  Adapter adapter;
  // LUIDs differ from indexes, so the tests can tell which field Select copies.
  adapter.luid = 1000 + index;
  adapter.index = index;
  adapter.ipv6_index = index;
  adapter.name = name;
  adapter.description = "Intel Ethernet";
  adapter.up = true;
  adapter.type = 6;
  adapter.unicast = {A("fe80::5"), A("192.0.2.5")};
  adapter.dns = {A("192.0.2.53")};
  // The index modulo 10 keeps the GUID at its fixed shape with a single varying digit.
  adapter.guid = "{0000000" + std::to_string(index % 10) + "-0000-0000-0000-000000000000}";
  return adapter;
}

Route Default(const Adapter& adapter, uint32_t metric, bool ipv6 = false, const char* hop = nullptr) {
  return {adapter.luid, ipv6, 0, hop ? A(hop) : A(ipv6 ? "fe80::1" : "192.0.2.1"), metric};
}

const std::vector<std::string> kFallback = {"1.1.1.1", "9.9.9.9"};

TEST(SelectTest, ChoosesTheLowestTotalMetricThenTheLowerIndex) {
  struct Case {
    const char* name;
    uint32_t metric_a, metric_b, interface_metric_b;
    uint32_t want_index;
  } cases[] = {
      {"lower route metric", 20, 10, 0, 8},
      {"interface metric counts", 20, 10, 15, 7},
      {"tie goes to the lower index", 10, 10, 0, 7},
  };
  for (const Case& c : cases) {
    Snapshot s;
    // adapters[0] is index 8 (the "b" adapter) and adapters[1] is index 7. Traced: 20 against 10
    // picks 8; 20 against 10+15=25 picks 7; 10 against 10 keeps 7, the lower index.
    s.adapters = {Ethernet(8), Ethernet(7)};
    s.adapters[0].ipv4_metric = c.interface_metric_b;
    s.routes = {Default(s.adapters[1], c.metric_a), Default(s.adapters[0], c.metric_b)};
    auto physical = Select(s, 0, kFallback);
    ASSERT_TRUE(physical.has_value()) << c.name;
    EXPECT_EQ(physical->IPv4Index, c.want_index) << c.name;
    EXPECT_EQ(physical->IPv4LUID, 1000u + c.want_index) << c.name;
  }
}

TEST(SelectTest, AdaptersThatNeverQualify) {
  struct Case {
    const char* name;
    void (*spoil)(Adapter&);
  } cases[] = {
      {"tunnel", [](Adapter& a) { a.tunnel = true; }},
      {"down", [](Adapter& a) { a.up = false; }},
      {"WireGuard in the name", [](Adapter& a) { a.name = "my WIREguard link"; }},
      {"wintun in the description", [](Adapter& a) { a.description = "Wintun Userspace Tunnel"; }},
      {"our own adapter", [](Adapter& a) { a.name = "Ostrevane"; }},
      {"loopback type", [](Adapter& a) { a.type = 24; }},
      {"other type", [](Adapter& a) { a.type = 1; }},
  };
  for (const Case& c : cases) {
    Snapshot s;
    s.adapters = {Ethernet(2), Ethernet(9)};
    c.spoil(s.adapters[0]);
    // The spoiled adapter's route has metric 0 and would win if it qualified. With a metric of 500
    // the other route can only win because the spoiled one is skipped.
    s.routes = {Default(s.adapters[0], 0), Default(s.adapters[1], 500)};
    auto physical = Select(s, 0, kFallback);
    ASSERT_TRUE(physical.has_value()) << c.name;
    EXPECT_EQ(physical->IPv4Index, 9u) << c.name;

    // Removing the good route leaves only the spoiled adapter's route, so no candidate remains.
    s.routes.pop_back();
    auto none = Select(s, 0, kFallback);
    ASSERT_FALSE(none.has_value()) << c.name;
    EXPECT_EQ(none.error().text(), "no physical network") << c.name;
  }
  // Each accepted non-Ethernet type also qualifies, and its transport comes from the type.
  for (uint32_t type : {71u, 243u, 244u}) {
    Snapshot s;
    s.adapters = {Ethernet(3)};
    s.adapters[0].type = type;
    s.routes = {Default(s.adapters[0], 0)};
    EXPECT_EQ(Select(s, 0, kFallback)->Transport, type == 71 ? "wifi" : "mobile");
  }
}

TEST(SelectTest, TheExcludedAdapterAndNonDefaultRoutesNeverCount) {
  Snapshot s;
  // "tun-like" contains none of the excluded words, so only the excluded LUID can rule it out.
  s.adapters = {Ethernet(4, "tun-like"), Ethernet(5)};
  Route half = Default(s.adapters[0], 0);
  half.prefix_length = 1;
  // The prefix-1 route is ignored, and adapter 4's default route at metric 0 beats adapter 5's at
  // 100.
  s.routes = {Default(s.adapters[0], 0), half, Default(s.adapters[1], 100)};
  EXPECT_EQ(Select(s, 0, kFallback)->IPv4Index, 4u);
  EXPECT_EQ(Select(s, s.adapters[0].luid, kFallback)->IPv4Index, 5u);
}

TEST(SelectTest, IPv6OnlyNetwork) {
  Snapshot s;
  s.adapters = {Ethernet(6)};
  s.adapters[0].dns.clear();
  s.adapters[0].ipv6_index = 16;
  s.routes = {Default(s.adapters[0], 0, true)};
  // With no IPv4 choice, the fallback servers are not used, the source stays empty and the
  // transport comes from the IPv6 adapter.
  auto physical = Select(s, 0, kFallback);
  ASSERT_TRUE(physical.has_value());
  EXPECT_EQ(physical->IPv4Index, 0u);
  EXPECT_EQ(physical->IPv6Index, 16u);
  EXPECT_EQ(physical->SourceIPv4, "");
  EXPECT_TRUE(physical->DNS.empty());
  EXPECT_EQ(physical->Transport, "ethernet");
}

TEST(SelectTest, DnsServers) {
  struct Case {
    const char* name;
    std::vector<netaddr::Addr> dns;
    std::vector<std::string> want;
  } cases[] = {
      {"none: the fallback servers", {}, {"1.1.1.1", "9.9.9.9"}},
      {"link-local gets the IPv6 index", {A("fe80::1")}, {"fe80::1%12"}},
      {"a configured zone is replaced", {A("fe80::1%eth0")}, {"fe80::1%12"}},
      {"mapped, duplicated, sorted by text",
       {A("::ffff:192.0.2.9"), A("2001:db8::53"), A("192.0.2.9"), A("10.0.0.1")},
       {"10.0.0.1", "192.0.2.9", "2001:db8::53"}},
      {"loopback, synthetic and unspecified dropped",
       {A("127.0.0.53"), A("198.18.0.1"), A("fd7a:115c:a1e0::1"), A("0.0.0.0"), A("192.0.2.53")},
       {"192.0.2.53"}},
  };
  for (const Case& c : cases) {
    Snapshot s;
    s.adapters = {Ethernet(7)};
    s.adapters[0].ipv6_index = 12;
    s.adapters[0].dns = c.dns;
    // Both routes use the same adapter, so its servers are added once and any link-local server
    // gets the zone 12.
    s.routes = {Default(s.adapters[0], 0), Default(s.adapters[0], 0, true)};
    auto physical = Select(s, 0, kFallback);
    ASSERT_TRUE(physical.has_value()) << c.name;
    EXPECT_EQ(physical->DNS, c.want) << c.name;
  }

  // The servers of both chosen adapters together.
  Snapshot s;
  s.adapters = {Ethernet(2), Ethernet(3)};
  s.adapters[1].dns = {A("2001:db8::53")};
  s.routes = {Default(s.adapters[0], 0), Default(s.adapters[1], 0, true)};
  EXPECT_EQ(Select(s, 0, kFallback)->DNS, (std::vector<std::string>{"192.0.2.53", "2001:db8::53"}));
}

TEST(SelectTest, SourceAddressIsTheFirstIPv4) {
  Snapshot s;
  s.adapters = {Ethernet(2)};
  s.adapters[0].unicast = {A("2001:db8::2"), A("::ffff:198.51.100.7"), A("192.0.2.5")};
  s.routes = {Default(s.adapters[0], 0)};
  EXPECT_EQ(Select(s, 0, kFallback)->SourceIPv4, "198.51.100.7");
}

TEST(SelectTest, Identity) {
  Snapshot s;
  s.adapters = {Ethernet(2)};
  s.routes = {Default(s.adapters[0], 10)};
  auto first = Select(s, 0, kFallback);
  ASSERT_TRUE(first.has_value());
  // Eight characters of prefix plus 24 hex digits, with only lower-case hex after the prefix.
  EXPECT_EQ(first->Identity.size(), 8u + 24u);
  EXPECT_TRUE(first->Identity.starts_with("windows-"));
  EXPECT_EQ(first->Identity.find_first_not_of("0123456789abcdef", 8), std::string::npos);
  EXPECT_EQ(Select(s, 0, kFallback)->Identity, first->Identity);

  Snapshot metric = s;
  metric.routes[0].metric = 99;
  // The route metric is not part of the identity input, so changing it keeps the identity.
  EXPECT_EQ(Select(metric, 0, kFallback)->Identity, first->Identity);

  Snapshot gateway = s;
  gateway.routes[0].next_hop = A("192.0.2.254");
  // The gateway is in Link4, and the DNS list is in the input, so changing either changes the
  // identity.
  EXPECT_NE(Select(gateway, 0, kFallback)->Identity, first->Identity);

  Snapshot dns = s;
  dns.adapters[0].dns = {A("192.0.2.54")};
  EXPECT_NE(Select(dns, 0, kFallback)->Identity, first->Identity);

  Physical p;
  p.IPv4Index = 2;
  p.SourceIPv4 = "192.0.2.5";
  // The exact compact text: keys in insertion order, no spaces, an empty DNS array and an empty
  // Link6 when there is no IPv6 choice.
  EXPECT_EQ(IdentityInput(p, "{G}/192.0.2.1", ""),
            R"({"V4":2,"V6":0,"Source":"192.0.2.5","DNS":[],"Link4":"{G}/192.0.2.1","Link6":""})");
  // Rebuilds the identity by hand from the adapter's GUID and the default gateway to show it is
  // the prefix plus the first 24 digits of the fingerprint.
  EXPECT_EQ(first->Identity, "windows-" + Fingerprint(IdentityInput(*first, s.adapters[0].guid + "/192.0.2.1", ""))
                                              .substr(0, 24));
}

// Fingerprint is compared with the expected SHA-256 digests of the empty string and of "abc".
TEST(FingerprintTest, Sha256OfTheBytes) {
  EXPECT_EQ(Fingerprint(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Fingerprint("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace ostrevane::network
