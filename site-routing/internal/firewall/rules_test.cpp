/*
 * Pins BuildRuleset's output as exact nftables text and filter counts, with no kernel involved.
 * ManagerInput gives a baseline input, and every test but the first copies it and changes one
 * field. The tests check how each change alters the baseline set: IPv6, IPv4-mapped and repeated
 * DNS servers, do_not_restrict, an empty server list, and a missing cgroup path. Lines pulls out
 * the lines that contain a marker, so a test can compare just the DNS allow rules instead of the
 * whole text.
 */
#include "site-routing/internal/firewall/rules.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrevane::firewall {
namespace {

// The set the tunnel manager asks for: restriction on, the one DNS server 198.18.0.1.
constexpr const char* kManagerSet = R"nft(table inet ostrevane {
	flags owner
	chain own_flow {
		meta skuid >= 0 return comment "Leave packets of other programs' sockets to the rest of the set"
		accept comment "Permit packets the kernel sends for WireGuard service flows"
	}
	chain output {
		type filter hook output priority filter; policy accept;
		meta nfproto ipv4 socket cgroupv2 level 1 "unified/ostrevane-native-42" meta skuid { 0, 1000 } ct mark set ct mark | 0x10000000 accept comment "Permit unrestricted outbound traffic for WireGuard service (IPv4)"
		meta nfproto ipv6 socket cgroupv2 level 1 "unified/ostrevane-native-42" meta skuid { 0, 1000 } ct mark set ct mark | 0x10000000 accept comment "Permit unrestricted outbound traffic for WireGuard service (IPv6)"
		meta nfproto ipv4 tcp flags syn,ack / syn,ack ct mark & 0x20000000 != 0 meta skuid { 0, 1000 } ct mark set ct mark | 0x10000000 accept comment "Permit outbound connection answers for WireGuard service (IPv4)"
		meta nfproto ipv6 tcp flags syn,ack / syn,ack ct mark & 0x20000000 != 0 meta skuid { 0, 1000 } ct mark set ct mark | 0x10000000 accept comment "Permit outbound connection answers for WireGuard service (IPv6)"
		meta nfproto ipv4 ct mark & 0x10000000 != 0 jump own_flow comment "Permit outbound traffic of WireGuard service flows (IPv4)"
		meta nfproto ipv6 ct mark & 0x10000000 != 0 jump own_flow comment "Permit outbound traffic of WireGuard service flows (IPv6)"
		meta nfproto ipv4 meta l4proto { tcp, udp } ip daddr { 198.18.0.1 } th dport 53 accept comment "Allow DNS outbound (IPv4)"
		meta nfproto ipv4 oif "lo" meta l4proto { tcp, udp } th dport 53 accept comment "Permit DNS outbound on loopback (IPv4)"
		meta nfproto ipv6 oif "lo" meta l4proto { tcp, udp } th dport 53 accept comment "Permit DNS outbound on loopback (IPv6)"
		meta nfproto ipv4 meta l4proto { tcp, udp } th dport 53 drop comment "Block DNS outbound (IPv4)"
		meta nfproto ipv6 meta l4proto { tcp, udp } th dport 53 drop comment "Block DNS outbound (IPv6)"
		meta nfproto ipv4 oif "lo" accept comment "Permit outbound on loopback (IPv4)"
		meta nfproto ipv6 oif "lo" accept comment "Permit outbound on loopback (IPv6)"
		meta nfproto ipv4 oif 7 accept comment "Permit outbound IPv4 traffic on TUN"
		meta nfproto ipv6 oif 7 accept comment "Permit outbound IPv6 traffic on TUN"
		meta nfproto ipv4 ip daddr 255.255.255.255 udp dport 67 udp sport 68 accept comment "Permit outbound DHCP request (IPv4)"
		meta nfproto ipv6 ip6 daddr { ff02::1:2, ff05::1:3 } udp dport 547 ip6 saddr fe80::/10 udp sport 546 accept comment "Permit outbound DHCP request (IPv6)"
		meta nfproto ipv6 icmpv6 type 133 icmpv6 code 0 ip6 daddr ff02::2 accept comment "Permit NDP type 133"
		meta nfproto ipv6 icmpv6 type 135 icmpv6 code 0 accept comment "Permit NDP type 135"
		meta nfproto ipv6 icmpv6 type 136 icmpv6 code 0 accept comment "Permit NDP type 136"
		meta nfproto ipv4 drop comment "Block all outbound (IPv4)"
		meta nfproto ipv6 drop comment "Block all outbound (IPv6)"
	}
	chain input {
		type filter hook input priority filter; policy accept;
		meta nfproto ipv4 ct mark & 0x10000000 != 0 accept comment "Permit inbound traffic of WireGuard service flows (IPv4)"
		meta nfproto ipv6 ct mark & 0x10000000 != 0 accept comment "Permit inbound traffic of WireGuard service flows (IPv6)"
		meta nfproto ipv4 socket cgroupv2 level 1 "unified/ostrevane-native-42" meta skuid { 0, 1000 } ct mark set ct mark | 0x10000000 accept comment "Permit unrestricted inbound traffic for WireGuard service (IPv4)"
		meta nfproto ipv6 socket cgroupv2 level 1 "unified/ostrevane-native-42" meta skuid { 0, 1000 } ct mark set ct mark | 0x10000000 accept comment "Permit unrestricted inbound traffic for WireGuard service (IPv6)"
		meta nfproto ipv4 tcp flags syn / syn,ack socket cgroupv2 level 1 "unified/ostrevane-native-42" ct mark set ct mark | 0x20000000 accept comment "Permit inbound connections for WireGuard service (IPv4)"
		meta nfproto ipv6 tcp flags syn / syn,ack socket cgroupv2 level 1 "unified/ostrevane-native-42" ct mark set ct mark | 0x20000000 accept comment "Permit inbound connections for WireGuard service (IPv6)"
		meta nfproto ipv4 meta l4proto udp socket cgroupv2 level 1 "unified/ostrevane-native-42" accept comment "Permit inbound datagrams for WireGuard service (IPv4)"
		meta nfproto ipv6 meta l4proto udp socket cgroupv2 level 1 "unified/ostrevane-native-42" accept comment "Permit inbound datagrams for WireGuard service (IPv6)"
		meta nfproto ipv4 meta l4proto { tcp, udp } ip saddr { 198.18.0.1 } th sport 53 accept comment "Allow DNS inbound (IPv4)"
		meta nfproto ipv4 iif "lo" meta l4proto { tcp, udp } th sport 53 accept comment "Permit DNS inbound on loopback (IPv4)"
		meta nfproto ipv6 iif "lo" meta l4proto { tcp, udp } th sport 53 accept comment "Permit DNS inbound on loopback (IPv6)"
		meta nfproto ipv4 meta l4proto { tcp, udp } th sport 53 drop comment "Block DNS inbound (IPv4)"
		meta nfproto ipv6 meta l4proto { tcp, udp } th sport 53 drop comment "Block DNS inbound (IPv6)"
		meta nfproto ipv4 iif "lo" accept comment "Permit inbound on loopback (IPv4)"
		meta nfproto ipv6 iif "lo" accept comment "Permit inbound on loopback (IPv6)"
		meta nfproto ipv4 iif 7 accept comment "Permit inbound IPv4 traffic on TUN"
		meta nfproto ipv6 iif 7 accept comment "Permit inbound IPv6 traffic on TUN"
		meta nfproto ipv4 udp sport 67 udp dport 68 accept comment "Permit inbound DHCP response (IPv4)"
		meta nfproto ipv6 ip6 saddr fe80::/10 udp sport 547 ip6 daddr fe80::/10 udp dport 546 accept comment "Permit inbound DHCP response (IPv6)"
		meta nfproto ipv6 icmpv6 type 134 icmpv6 code 0 ip6 saddr fe80::/10 accept comment "Permit NDP type 134"
		meta nfproto ipv6 icmpv6 type 135 icmpv6 code 0 accept comment "Permit NDP type 135"
		meta nfproto ipv6 icmpv6 type 136 icmpv6 code 0 accept comment "Permit NDP type 136"
		meta nfproto ipv6 icmpv6 type 137 icmpv6 code 0 ip6 saddr fe80::/10 accept comment "Permit NDP type 137"
		meta nfproto ipv4 drop comment "Block all inbound (IPv4)"
		meta nfproto ipv6 drop comment "Block all inbound (IPv6)"
	}
	chain forward {
		type filter hook forward priority filter; policy accept;
		meta nfproto ipv4 oif 7 meta l4proto { tcp, udp } ip daddr { 198.18.0.1 } th dport 53 accept comment "Allow DNS forward (IPv4)"
		meta nfproto ipv4 meta l4proto { tcp, udp } th dport 53 drop comment "Block DNS forward (IPv4)"
		meta nfproto ipv6 meta l4proto { tcp, udp } th dport 53 drop comment "Block DNS forward (IPv6)"
		meta nfproto ipv4 oif 7 accept comment "Permit forward IPv4 traffic to TUN"
		meta nfproto ipv6 oif 7 accept comment "Permit forward IPv6 traffic to TUN"
		meta nfproto ipv4 iif 7 ct state established,related accept comment "Permit forward IPv4 replies from TUN"
		meta nfproto ipv6 iif 7 ct state established,related accept comment "Permit forward IPv6 replies from TUN"
		meta nfproto ipv4 drop comment "Block all forward (IPv4)"
		meta nfproto ipv6 drop comment "Block all forward (IPv6)"
	}
}
)nft";

// The baseline every test starts from: cgroup level 1, users root and 1000 (so skuid is matched as
// the set { 0, 1000 }), interface index 7 (which appears as "oif 7" / "iif 7"), restriction left
// at its default of off, and a single IPv4 DNS server.
RulesetInput ManagerInput() {
  return {.own = {.cgroup_path = "unified/ostrevane-native-42", .cgroup_level = 1, .users = {0, 1000}},
          .luid = 7,
          .dns_servers = {netaddr::Addr::V4(198, 18, 0, 1)}};
}

// Walks the text one newline-separated line at a time. It keeps each line that contains `needle`
// and puts back the newline that substr dropped, so the result can be compared with literal text
// that ends each line in "\n".
std::string Lines(const std::string& text, const std::string& needle) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    if (line.find(needle) != std::string::npos) out += line + "\n";
    start = end + 1;
  }
  return out;
}

TEST(RulesetTest, ManagerArgumentsGiveTheFullSetWithoutIpv6DnsAllow) {
  auto set = BuildRuleset(ManagerInput());
  ASSERT_TRUE(set) << set.error().Message();
  // The whole text is compared byte for byte, so any change to rule order, tabs, spacing or
  // comment wording fails this test, as well as any change to what the rules match.
  EXPECT_EQ(set->text, kManagerSet);
  // The 33 filters of the set, the four DNS-on-loopback permits, twelve own-flow rules and the
  // nine of the forward chain.
  EXPECT_EQ(set->filter_count, 58);
  // "Allow DNS" picks up only the three allow rules; the loopback DNS permits say "Permit DNS" and
  // are not included. With no IPv6 server there is no IPv6 allow rule in any chain, and the
  // forward rule adds "oif 7" so that forwarded DNS is only allowed towards the adapter.
  EXPECT_EQ(Lines(set->text, "Allow DNS"),
            "\t\tmeta nfproto ipv4 meta l4proto { tcp, udp } ip daddr { 198.18.0.1 } th dport 53 accept comment \"Allow DNS outbound (IPv4)\"\n"
            "\t\tmeta nfproto ipv4 meta l4proto { tcp, udp } ip saddr { 198.18.0.1 } th sport 53 accept comment \"Allow DNS inbound (IPv4)\"\n"
            "\t\tmeta nfproto ipv4 oif 7 meta l4proto { tcp, udp } ip daddr { 198.18.0.1 } th dport 53 accept comment \"Allow DNS forward (IPv4)\"\n");
}

TEST(RulesetTest, Ipv6ServerAddsItsAllowPairAndMappedServersCountAsIpv4) {
  RulesetInput input = ManagerInput();
  input.dns_servers = {*netaddr::Addr::Parse("2001:db8::53"), *netaddr::Addr::Parse("::ffff:192.0.2.53"),
                       netaddr::Addr::V4(198, 18, 0, 1), netaddr::Addr::V4(198, 18, 0, 1)};
  auto set = BuildRuleset(input);
  ASSERT_TRUE(set) << set.error().Message();
  // 58 from the baseline plus one IPv6 allow rule each on output, input and forward gives 61. The
  // mapped server and the repeated server add no rules; they only widen the IPv4 sets.
  EXPECT_EQ(set->filter_count, 61);
  EXPECT_EQ(Lines(set->text, "Allow DNS"),
            "\t\tmeta nfproto ipv4 meta l4proto { tcp, udp } ip daddr { 192.0.2.53, 198.18.0.1 } th dport 53 accept comment \"Allow DNS outbound (IPv4)\"\n"
            "\t\tmeta nfproto ipv6 meta l4proto { tcp, udp } ip6 daddr { 2001:db8::53 } th dport 53 accept comment \"Allow DNS outbound (IPv6)\"\n"
            "\t\tmeta nfproto ipv4 meta l4proto { tcp, udp } ip saddr { 192.0.2.53, 198.18.0.1 } th sport 53 accept comment \"Allow DNS inbound (IPv4)\"\n"
            "\t\tmeta nfproto ipv6 meta l4proto { tcp, udp } ip6 saddr { 2001:db8::53 } th sport 53 accept comment \"Allow DNS inbound (IPv6)\"\n"
            "\t\tmeta nfproto ipv4 oif 7 meta l4proto { tcp, udp } ip daddr { 192.0.2.53, 198.18.0.1 } th dport 53 accept comment \"Allow DNS forward (IPv4)\"\n"
            "\t\tmeta nfproto ipv6 oif 7 meta l4proto { tcp, udp } ip6 daddr { 2001:db8::53 } th dport 53 accept comment \"Allow DNS forward (IPv6)\"\n");
  // Apart from the allow lines, the set is the manager's.
  std::string rest = set->text;
  int removed = 0;
  // Deletes every whole line that holds the IPv6 server. The daddr form appears on the output and
  // forward rules and the saddr form on the input rule, so the loop removes 3 lines. After each
  // erase, the search starts again from the beginning of the text.
  for (const char* line : {"ip6 daddr { 2001:db8::53 }", "ip6 saddr { 2001:db8::53 }"}) {
    for (auto at = rest.find(line); at != std::string::npos; at = rest.find(line), ++removed) {
      // rfind returns npos when there is no earlier newline, and npos + 1 wraps to 0, so a match
      // on the first line would still start at the beginning. The erase runs up to and including
      // the line's own newline.
      auto begin = rest.rfind('\n', at) + 1;
      rest.erase(begin, rest.find('\n', at) + 1 - begin);
    }
  }
  EXPECT_EQ(removed, 3);
  std::string expected = kManagerSet;
  for (auto at = expected.find("{ 198.18.0.1 }"); at != std::string::npos; at = expected.find("{ 198.18.0.1 }", at + 30)) {
    expected.replace(at, 14, "{ 192.0.2.53, 198.18.0.1 }");
  }
  // Matching here shows that the only effects of the extra servers were the three IPv6 lines and
  // the widened IPv4 sets; no other rule moved or changed.
  EXPECT_EQ(rest, expected);
}

// Forwarding, too, is left alone.
TEST(RulesetTest, DoNotRestrictKeepsOnlyTheOwnProcessPermits) {
  RulesetInput input = ManagerInput();
  input.do_not_restrict = true;
  // With a single user, skuid is written as a plain value ("meta skuid 0") rather than a set. The
  // expected text also shows that unrestricted mode sets no ct mark, has no own_flow chain, and
  // makes no rules from the DNS server, even though the server is still in the input.
  input.own.users = {0};
  auto set = BuildRuleset(input);
  ASSERT_TRUE(set);
  // Only the IPv4 and IPv6 unrestricted permits on output and input remain, 2 + 2 = 4; the text
  // has no block-all rules and no forward chain.
  EXPECT_EQ(set->filter_count, 4);
  EXPECT_EQ(set->text, R"nft(table inet ostrevane {
	flags owner
	chain output {
		type filter hook output priority filter; policy accept;
		meta nfproto ipv4 socket cgroupv2 level 1 "unified/ostrevane-native-42" meta skuid 0 accept comment "Permit unrestricted outbound traffic for WireGuard service (IPv4)"
		meta nfproto ipv6 socket cgroupv2 level 1 "unified/ostrevane-native-42" meta skuid 0 accept comment "Permit unrestricted outbound traffic for WireGuard service (IPv6)"
	}
	chain input {
		type filter hook input priority filter; policy accept;
		meta nfproto ipv4 socket cgroupv2 level 1 "unified/ostrevane-native-42" meta skuid 0 accept comment "Permit unrestricted inbound traffic for WireGuard service (IPv4)"
		meta nfproto ipv6 socket cgroupv2 level 1 "unified/ostrevane-native-42" meta skuid 0 accept comment "Permit unrestricted inbound traffic for WireGuard service (IPv6)"
	}
}
)nft");
}

TEST(RulesetTest, NoDnsServersMeansNoDnsRules) {
  RulesetInput input = ManagerInput();
  input.dns_servers.clear();
  auto set = BuildRuleset(input);
  ASSERT_TRUE(set);
  // Leaving out the servers removes 13 rules from the baseline's 58: the three IPv4 allows, the
  // four loopback DNS permits, and the six IPv4/IPv6 DNS blocks on output, input and forward. That
  // leaves 45.
  EXPECT_EQ(set->filter_count, 45);
  // A bare substring search is enough here because nothing else in the set contains "53": the NDP
  // types are 133 to 137 and the DHCP ports are 67, 68, 546 and 547. A new rule that contains
  // those digits would break this check.
  EXPECT_EQ(set->text.find("53"), std::string::npos);
}

TEST(RulesetTest, UnknownOwnProcessIsRefused) {
  RulesetInput input = ManagerInput();
  // With no cgroup path the own-process permits have nothing to match the socket's group against,
  // and the test expects an error result instead of a set.
  input.own.cgroup_path.clear();
  EXPECT_FALSE(BuildRuleset(input));
}

}  // namespace
}  // namespace ostrevane::firewall
