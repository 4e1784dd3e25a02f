/*
 * Checks the address types end to end: strict parsing and canonical printing of Addr, Prefix and
 * AddrPort, IPv4-mapped handling, classification, and use as ordered and hashed container keys. It
 * also covers prefix masking, containment and overlap, host:port splitting and conversion to and
 * from sockaddr. Most tests are table driven, with the input text attached to each failure message
 * so a failing row can be found. The helper A lets a table row that fails to parse fail its own
 * check and the test still go on.
 */
#include "platform/netaddr/netaddr.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace ostrevane::netaddr {
namespace {

// The check is non-fatal, and a failed parse yields a default Addr, which is invalid. The row then
// fails its later comparisons instead of stopping the whole test.
Addr A(std::string_view text) {
  auto addr = Addr::Parse(text);
  EXPECT_TRUE(addr.has_value()) << text;
  return addr.value_or(Addr());
}

TEST(AddrTest, ParsesAndPrintsCanonically) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"198.18.0.1", "198.18.0.1"},
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"2001:0DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},  // first of two equal runs
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},        // the longer run wins
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"}, // a single zero group stays
      {"fd7a:115c:a1e0::ffff:ffff", "fd7a:115c:a1e0::ffff:ffff"},
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
      {"::ffff:0102:0304", "::ffff:1.2.3.4"},
      {"64:ff9b::1.2.3.4", "64:ff9b::102:304"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"fe80::1%12", "fe80::1%12"},
      {"fe80::1%eth0", "fe80::1%eth0"},
  };
  for (const auto& c : cases) {
    auto addr = Addr::Parse(c.in);
    ASSERT_TRUE(addr.has_value()) << c.in;
    EXPECT_EQ(addr->ToString(), c.out) << c.in;
    // Comparing against value_or(Addr()) makes a failed re-parse a plain inequality rather than a
    // bad optional access.
    EXPECT_EQ(Addr::Parse(c.out).value_or(Addr()), *addr) << c.out;
  }
}

// Among the refusals are leading zeros, hex or signed IPv4 parts, stray spaces, and a zone on
// IPv4. Also refused are a "::" that would stand for zero groups ("1:2:3:4:5:6:7:8::"), a dotted
// part that is not last, brackets and names.
TEST(AddrTest, RefusesLooseText) {
  for (std::string_view text : {"", "1.2.3", "1.2.3.4.5", "01.2.3.4", "1.2.3.04", "256.1.1.1", "0x7f.0.0.1",
                                "1.2.3.4 ", " 1.2.3.4", "1..2.3", "1.2.3.", "+1.2.3.4", "1.2.3.4%eth0",
                                ":::", "1:::2", "1::2::3", ":1::", "1::2:", "12345::", "g::", "1:2:3:4:5:6:7:8:9",
                                "1:2:3:4:5:6:7", "1:2:3:4:5:6:7:8::", "::1.2.3", "1.2.3.4::", "::1.2.3.4:1",
                                "fe80::1%", "[::1]", "localhost"}) {
    EXPECT_FALSE(Addr::Parse(text).has_value()) << text;
  }
}

// A mapped address stays IPv6 (Is6 and Is4In6, not Is4) until Unmap. Unmap returns every other
// address unchanged.
TEST(AddrTest, UnmapsMappedIPv4) {
  const Addr mapped = A("::ffff:198.18.0.1");
  EXPECT_TRUE(mapped.Is6());
  EXPECT_TRUE(mapped.Is4In6());
  EXPECT_FALSE(mapped.Is4());
  EXPECT_EQ(mapped.Unmap(), Addr::V4(198, 18, 0, 1));
  EXPECT_EQ(A("2001:db8::1").Unmap(), A("2001:db8::1"));
  EXPECT_EQ(A("10.0.0.1").Unmap(), A("10.0.0.1"));
  EXPECT_EQ(Addr::V4(1, 2, 3, 4).As16(), A("::ffff:1.2.3.4").As16());
  // The integer is read most significant byte first: 0xC6, 0x12, 0x00, 0x01 gives 198.18.0.1.
  EXPECT_EQ(Addr::V4FromUint32(0xC6120001), A("198.18.0.1"));
  // The buffer holds a 4-byte IPv4 address followed by a 16-byte IPv6 one. FromSlice picks the
  // family from the span length, so 5 bytes gives nullopt.
  const uint8_t packet[] = {198, 18, 0, 1, 0xfd, 0x7a, 0x11, 0x5c, 0xa1, 0xe0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(Addr::FromSlice(std::span(packet, 4)), A("198.18.0.1"));
  EXPECT_EQ(Addr::FromSlice(std::span(packet + 4, 16)), A("fd7a:115c:a1e0::1"));
  EXPECT_EQ(Addr::FromSlice(std::span(packet, 5)), std::nullopt);
  EXPECT_EQ(A("198.18.0.1").AsUint32(), 0xC6120001u);
  // AsUint32 also accepts the mapped form and gives the same value as the bare IPv4 address.
  EXPECT_EQ(A("::ffff:198.18.0.1").AsUint32(), 0xC6120001u);
}

TEST(AddrTest, ClassifiesLookingThroughTheMapping) {
  struct Case {
    std::string_view text;
    bool unspecified, loopback, multicast, link_local, link_local_multicast, is_private;
  } cases[] = {
      {"0.0.0.0", true, false, false, false, false, false},
      {"::", true, false, false, false, false, false},
      {"::ffff:0.0.0.0", true, false, false, false, false, false},
      {"127.0.0.2", false, true, false, false, false, false},
      {"::1", false, true, false, false, false, false},
      {"::ffff:127.0.0.1", false, true, false, false, false, false},
      {"224.0.0.1", false, false, true, false, true, false},
      {"239.255.255.255", false, false, true, false, false, false},
      {"240.0.0.1", false, false, false, false, false, false},
      {"ff02::1", false, false, true, false, true, false},
      {"ff05::2", false, false, true, false, false, false},
      {"169.254.1.1", false, false, false, true, false, false},
      {"fe80::1%3", false, false, false, true, false, false},
      {"febf::1", false, false, false, true, false, false},
      {"fec0::1", false, false, false, false, false, false},
      {"10.1.2.3", false, false, false, false, false, true},
      {"172.16.0.1", false, false, false, false, false, true},
      {"172.32.0.1", false, false, false, false, false, false},
      {"192.168.1.1", false, false, false, false, false, true},
      {"fd7a:115c:a1e0::1", false, false, false, false, false, true},
      {"8.8.8.8", false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    const Addr a = A(c.text);
    EXPECT_EQ(a.IsUnspecified(), c.unspecified) << c.text;
    EXPECT_EQ(a.IsLoopback(), c.loopback) << c.text;
    EXPECT_EQ(a.IsMulticast(), c.multicast) << c.text;
    EXPECT_EQ(a.IsLinkLocalUnicast(), c.link_local) << c.text;
    EXPECT_EQ(a.IsLinkLocalMulticast(), c.link_local_multicast) << c.text;
    EXPECT_EQ(a.IsPrivate(), c.is_private) << c.text;
  }
  // A default Addr is invalid, matches no class and prints "invalid IP".
  const Addr invalid;
  EXPECT_FALSE(invalid.IsValid());
  EXPECT_FALSE(invalid.IsUnspecified() || invalid.IsLoopback() || invalid.IsMulticast());
  EXPECT_EQ(invalid.ToString(), "invalid IP");
}

// The expected order puts the invalid address first, then IPv4 before IPv6, and an address without
// a zone before the same address with one.
TEST(AddrTest, OrdersAndHashesAsKeys) {
  std::set<Addr> ordered = {A("::1"), A("10.0.0.2"), A("10.0.0.1"), A("fe80::1%2"), A("fe80::1"), Addr()};
  std::vector<std::string> texts;
  for (const auto& a : ordered) texts.push_back(a.ToString());
  EXPECT_EQ(texts, (std::vector<std::string>{"invalid IP", "10.0.0.1", "10.0.0.2", "::1", "fe80::1", "fe80::1%2"}));

  // 1.2.3.4 and ::ffff:1.2.3.4 are different keys; the zone is part of the key.
  std::unordered_set<Addr> hashed = {A("1.2.3.4"), A("::ffff:1.2.3.4"), A("fe80::1"), A("fe80::1%2")};
  EXPECT_EQ(hashed.size(), 4u);
  // Parsing hex digits ignores case, so the upper-case form finds the same key.
  EXPECT_TRUE(hashed.contains(A("::FFFF:1.2.3.4")));
  // AddrPort needs a std::hash and Prefix needs an ordering for these containers to compile.
  std::unordered_map<AddrPort, int> by_endpoint{{AddrPort(A("1.2.3.4"), 53), 1}};
  EXPECT_EQ(by_endpoint.count(AddrPort::Parse("1.2.3.4:53").value()), 1u);
  std::map<Prefix, int> by_prefix{{Prefix::Parse("10.0.0.0/8").value(), 1}};
  EXPECT_EQ(by_prefix.count(Prefix::Parse("10.0.0.0/8").value()), 1u);
}

TEST(PrefixTest, ParsesMasksAndContains) {
  const Prefix synthetic4 = Prefix::Parse("198.18.0.0/15").value();
  const Prefix synthetic6 = Prefix::Parse("fd7a:115c:a1e0::/96").value();
  struct Case {
    const Prefix& prefix;
    std::string_view addr;
    bool inside;
  } cases[] = {
      {synthetic4, "198.18.0.0", true},
      {synthetic4, "198.19.255.255", true},
      {synthetic4, "198.17.255.255", false},
      {synthetic4, "198.20.0.0", false},
      {synthetic4, "::ffff:198.18.0.1", false},
      {synthetic6, "fd7a:115c:a1e0::ffff:ffff", true},
      {synthetic6, "fd7a:115c:a1e1::", false},
      {synthetic6, "fd7a:115c:a1e0::1%eth0", false},
      {synthetic6, "198.18.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.prefix.Contains(A(c.addr)), c.inside) << c.addr;

  // Parse keeps the host bits as given; only Masked clears them.
  const Prefix host_bits = Prefix::Parse("10.8.0.2/24").value();
  EXPECT_EQ(host_bits.ToString(), "10.8.0.2/24");
  EXPECT_EQ(host_bits.Masked().ToString(), "10.8.0.0/24");
  // /121 leaves 1 bit of the last byte, so 0xff & 0x80 = 0x80.
  EXPECT_EQ(Prefix::Parse("2001:db8::ff/121").value().Masked().ToString(), "2001:db8::80/121");
  EXPECT_EQ(Prefix::Parse("1.2.3.4/0").value().Masked().ToString(), "0.0.0.0/0");
  // For /20 the third byte keeps its top 4 bits: 7 & 0xf0 = 0, giving 192.168.0.0.
  EXPECT_EQ(A("192.168.7.9").PrefixOf(20).value().ToString(), "192.168.0.0/20");
  // PrefixOf drops the zone; From would refuse a zoned address.
  EXPECT_EQ(A("fe80::1%2").PrefixOf(64).value().ToString(), "fe80::/64");
  EXPECT_TRUE(Prefix::Parse("1.2.3.4/32").value().IsSingleIP());
  EXPECT_TRUE(Prefix::Parse("10.0.0.0/8").value().Overlaps(Prefix::Parse("10.9.0.0/16").value()));
  EXPECT_FALSE(Prefix::Parse("10.0.0.0/8").value().Overlaps(Prefix::Parse("11.0.0.0/8").value()));
  // Prefixes of different families never overlap, even two /0 prefixes.
  EXPECT_FALSE(Prefix::Parse("0.0.0.0/0").value().Overlaps(Prefix::Parse("::/0").value()));
}

TEST(PrefixTest, RefusesLooseText) {
  for (std::string_view text : {"10.8.0.2", "10.8.0.2/", "10.8.0.2/33", "10.8.0.2/024", "10.8.0.2/+24",
                                "10.8.0.2/-1", "::/129", "fe80::1%2/64", "/24", "10.8.0.2/24/1", "10.8.0.2/ 24",
                                "01.8.0.2/24"}) {
    EXPECT_FALSE(Prefix::Parse(text).has_value()) << text;
  }
  // A mapped address counts as IPv6, so /128 is within range.
  EXPECT_TRUE(Prefix::Parse("::ffff:1.2.3.4/128").has_value());
  EXPECT_FALSE(Prefix::From(A("fe80::1%2"), 64).has_value());
  EXPECT_FALSE(Prefix::From(A("1.2.3.4"), 33).has_value());
  EXPECT_FALSE(Prefix::From(Addr(), 0).has_value());
}

// IPv6 must be bracketed and IPv4 must not be. The port is decimal from 0 to 65535 with no leading
// zero.
TEST(AddrPortTest, ParsesAndPrintsWithBrackets) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"1.2.3.4:80", "1.2.3.4:80"},
      {"[2001:0db8:0:0:0:0:0:1]:51820", "[2001:db8::1]:51820"},
      {"[fe80::1%eth0]:53", "[fe80::1%eth0]:53"},
      {"[::ffff:1.2.3.4]:0", "[::ffff:1.2.3.4]:0"},
      {"0.0.0.0:65535", "0.0.0.0:65535"},
  };
  for (const auto& c : cases) {
    auto parsed = AddrPort::Parse(c.in);
    ASSERT_TRUE(parsed.has_value()) << c.in;
    EXPECT_EQ(parsed->ToString(), c.out);
  }
  for (std::string_view text : {"1.2.3.4", "1.2.3.4:", "1.2.3.4:65536", "1.2.3.4:080", "1.2.3.4:-1", "::1:80",
                                "[::1]", "[::1]:", "[1.2.3.4]:80", "[::1:80", "::1]:80", "[[::1]]:80", "host:80"}) {
    EXPECT_FALSE(AddrPort::Parse(text).has_value()) << text;
  }
}

// An unbracketed host containing a colon is refused rather than split at its last colon. An empty
// host is allowed, but an empty port is not.
TEST(AddrPortTest, SplitsHostAndPort) {
  using Split = std::optional<std::pair<std::string_view, std::string_view>>;
  EXPECT_EQ(SplitHostPort("vpn.example:51820"), (Split{{"vpn.example", "51820"}}));
  EXPECT_EQ(SplitHostPort("[2001:db8::1]:0"), (Split{{"2001:db8::1", "0"}}));
  EXPECT_EQ(SplitHostPort(":53"), (Split{{"", "53"}}));
  EXPECT_EQ(SplitHostPort("2001:db8::1:53"), std::nullopt);
  EXPECT_EQ(SplitHostPort("host"), std::nullopt);
  EXPECT_EQ(SplitHostPort("host:"), std::nullopt);
  EXPECT_EQ(ParsePort("1"), std::optional<uint16_t>(1));
  EXPECT_EQ(ParsePort("65535"), std::optional<uint16_t>(65535));
  EXPECT_EQ(ParsePort("65536"), std::nullopt);
  EXPECT_EQ(ParsePort("00"), std::nullopt);
  EXPECT_EQ(ParsePort(""), std::nullopt);
}

// Each text survives ToSockaddr and FromSockaddr unchanged, including the zone, which travels as
// the scope id, and the mapped form.
TEST(AddrPortTest, ConvertsToAndFromSockaddr) {
  for (std::string_view text : {"198.18.0.1:53", "[2001:db8::1]:51820", "[fe80::1%7]:547", "[::ffff:1.2.3.4]:9"}) {
    const AddrPort original = AddrPort::Parse(text).value();
    auto sa = original.ToSockaddr();
    ASSERT_TRUE(sa.has_value()) << text;
    auto back = AddrPort::FromSockaddr(sa->get(), sa->length);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, original) << text;
  }

  // An IPv4 endpoint gives a sockaddr_in whose port and address are in network byte order.
  auto v4 = AddrPort::Parse("10.1.2.3:443").value().ToSockaddr().value();
  ASSERT_EQ(v4.length, sizeof(sockaddr_in));
  const auto* in = reinterpret_cast<const sockaddr_in*>(&v4.storage);
  EXPECT_EQ(in->sin_family, AF_INET);
  EXPECT_EQ(ntohs(in->sin_port), 443);
  EXPECT_EQ(ntohl(in->sin_addr.s_addr), 0x0A010203u);

  // A numeric zone becomes the scope id directly.
  auto scoped = AddrPort::Parse("[fe80::1%12]:53").value().ToSockaddr().value();
  EXPECT_EQ(reinterpret_cast<const sockaddr_in6*>(&scoped.storage)->sin6_scope_id, 12u);
  // A named zone is resolved to an interface index. A name with no interface makes ToSockaddr
  // fail, and so does a default AddrPort.
  EXPECT_EQ(AddrPort::Parse("[fe80::1%lo]:53").value().ToSockaddr().value().length, sizeof(sockaddr_in6));
  EXPECT_FALSE(AddrPort::Parse("[fe80::1%no-such-if0]:53").value().ToSockaddr().has_value());
  EXPECT_FALSE(AddrPort().ToSockaddr().has_value());

  sockaddr_in short_in{};
  short_in.sin_family = AF_INET;
  // A length shorter than sockaddr_in is refused, as is a family other than the two IP families.
  EXPECT_FALSE(AddrPort::FromSockaddr(reinterpret_cast<const sockaddr*>(&short_in), 4).has_value());
  sockaddr unix_family{};
  unix_family.sa_family = AF_UNIX;
  EXPECT_FALSE(AddrPort::FromSockaddr(&unix_family, sizeof unix_family).has_value());
}

}  // namespace
}  // namespace ostrevane::netaddr
