// Map of the set, in the order it is added (weights in brackets):
//   own-process permits [15]; unless unrestricted also the own-flow rules [15] (below);
//   unless unrestricted: DNS blocks [14], DNS allows [15], DNS on loopback [15] (only with DNS
//   servers), loopback [13], tunnel interface [12], DHCPv4 [12], DHCPv6 [12], neighbour
//   discovery [12], block all [0]; and the forward chain: DNS allow through the adapter [15],
//   DNS block [14], out through the adapter [12], replies from the adapter [12], block all [0].
// Linux resolvers answer on loopback port 53 (the resolved stub, a local dnsmasq), which the DNS
// block would cut off; their upstream queries still meet the DNS rules, so permitting DNS on
// loopback above the block leaks nothing.
//
// Own flows. The socket conditions see only full sockets, yet the kernel sends and receives some
// packets of our own connections without one: ICMP echo replies to our probes, the SYN-ACK of a
// request socket, the ACKs and FINs of a connection in TIME-WAIT, resets of a closed socket. So
// every packet the own-process permit accepts marks its connection (kOwnFlowMark), and a marked
// connection's packets pass both ways, on output only when no other program's socket sends them:
// a program that reuses the ports of one of our finished flows gains nothing. An inbound
// connection to one of our listeners cannot show its user before the answer: its SYN marks the
// connection as pending (kPendingFlowMark) by the group alone, and the SYN-ACK carries the user
// check, so a listener of the group under another user never completes a handshake. A datagram
// for an unconnected socket shows no user either; it is let in by the group alone (a peer may
// speak first once its flow has expired), and every answer meets the user check on output.

#include "platform/netaddr/netaddr.h"
#include "site-routing/internal/firewall/rules.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <string>

namespace ostrevane::firewall {

namespace {

enum class Layer { kConnect, kAccept, kForward };
enum class Family { kV4, kV6 };

struct Filter {
  Layer layer;
  Family family;
  std::uint8_t weight;
  bool permit;
  std::string name;
  std::string match;  // conditions in nftables syntax; empty matches every packet of the family
  std::string verdict;  // empty: accept or drop as `permit` says
};

// Conditions in the terms of the connect layer; Mirror turns them into the accept layer's.
struct Conditions {
  std::string remote_port, local_port, remote_addr, local_addr;
  std::string extra;
};

// "udp PORT 67" with PORT as the port field of that side in this direction.
std::string PortMatch(std::string pattern, const char* field) {
  if (pattern.empty()) return pattern;
  return pattern.replace(pattern.find("PORT"), 4, field);
}

std::string Render(const Conditions& c, Layer layer, Family family) {
  bool out = layer == Layer::kConnect;
  std::string ip = family == Family::kV4 ? "ip" : "ip6";
  std::string text = c.extra;
  auto add = [&](const std::string& part) {
    if (part.empty()) return;
    if (!text.empty()) text += ' ';
    text += part;
  };
  if (!c.remote_addr.empty()) add(ip + (out ? " daddr " : " saddr ") + c.remote_addr);
  add(PortMatch(c.remote_port, out ? "dport" : "sport"));
  if (!c.local_addr.empty()) add(ip + (out ? " saddr " : " daddr ") + c.local_addr);
  add(PortMatch(c.local_port, out ? "sport" : "dport"));
  return text;
}

const char* FamilyText(Family family) { return family == Family::kV4 ? "IPv4" : "IPv6"; }
const char* Direction(Layer layer) {
  switch (layer) {
    case Layer::kConnect: return "outbound";
    case Layer::kAccept: return "inbound";
    case Layer::kForward: return "forward";
  }
  return "";
}
const char* NftFamily(Family family) { return family == Family::kV4 ? "ipv4" : "ipv6"; }

std::string Hex(std::uint32_t value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

class SetBuilder {
 public:
  void Add(Layer layer, Family family, std::uint8_t weight, bool permit, std::string name, std::string match,
           std::string verdict = {}) {
    filters_.push_back({layer, family, weight, permit, std::move(name), std::move(match), std::move(verdict)});
  }
  // One filter per layer and family, named with the direction and the family.
  void AddAll(const std::string& format, std::uint8_t weight, bool permit,
              const std::function<std::string(Layer, Family)>& match) {
    for (Family family : {Family::kV4, Family::kV6}) {
      for (Layer layer : {Layer::kConnect, Layer::kAccept}) {
        std::string name = format;
        name.replace(name.find("%dir"), 4, Direction(layer));
        name.replace(name.find("%fam"), 4, FamilyText(family));
        Add(layer, family, weight, permit, std::move(name), match(layer, family));
      }
    }
  }
  // One permit per family on one layer; `format` holds %fam.
  void AddEach(Layer layer, const std::string& format, std::uint8_t weight, const std::string& match,
               const std::string& verdict = {}) {
    for (Family family : {Family::kV4, Family::kV6}) {
      std::string name = format;
      name.replace(name.find("%fam"), 4, FamilyText(family));
      Add(layer, family, weight, true, std::move(name), match, verdict);
    }
  }
  void UseOwnFlowChain() { own_flow_chain_ = true; }
  void UseForwardChain() { forward_chain_ = true; }
  Ruleset Finish() const;

 private:
  std::string Chain(Layer layer) const;
  std::vector<Filter> filters_;
  bool own_flow_chain_ = false;
  bool forward_chain_ = false;
};

std::string SetBuilder::Chain(Layer layer) const {
  std::vector<const Filter*> chain;
  for (const Filter& f : filters_) {
    if (f.layer == layer) chain.push_back(&f);
  }
  std::stable_sort(chain.begin(), chain.end(), [](auto* a, auto* b) { return a->weight > b->weight; });
  std::string text;
  for (const Filter* f : chain) {
    text += "\t\tmeta nfproto ";
    text += NftFamily(f->family);
    if (!f->match.empty()) text += " " + f->match;
    text += f->verdict.empty() ? (f->permit ? " accept" : " drop") : " " + f->verdict;
    text += " comment \"" + f->name + "\"\n";
  }
  return text;
}

Ruleset SetBuilder::Finish() const {
  std::string text = "table inet " + std::string(kTableName) + " {\n\tflags owner\n";
  int count = static_cast<int>(filters_.size());
  if (own_flow_chain_) {
    text += "\tchain " + std::string(kOwnFlowChain) + " {\n";
    text += "\t\tmeta skuid >= 0 return comment \"Leave packets of other programs' sockets to the rest of the set\"\n";
    text += "\t\taccept comment \"Permit packets the kernel sends for WireGuard service flows\"\n\t}\n";
    count += 2;
  }
  auto base = [&](const char* name, const char* hook, Layer layer) {
    text += "\tchain " + std::string(name) + " {\n\t\ttype filter hook " + hook + " priority filter; policy accept;\n";
    text += Chain(layer) + "\t}\n";
  };
  base("output", "output", Layer::kConnect);
  base("input", "input", Layer::kAccept);
  if (forward_chain_) base("forward", "forward", Layer::kForward);
  return {text + "}\n", count};
}

std::string AddressSet(const std::set<netaddr::Addr>& addrs) {
  std::string text = "{ ";
  bool first = true;
  for (const auto& addr : addrs) {
    if (!first) text += ", ";
    text += addr.ToString();
    first = false;
  }
  return text + " }";
}

void AddOwnProcess(SetBuilder& set, const OwnProcess& own, bool with_flows) {
  std::string cgroup = "socket cgroupv2 level " + std::to_string(own.cgroup_level) + " \"" + own.cgroup_path + "\"";
  std::string users;
  for (uid_t uid : own.users) users += (users.empty() ? "" : ", ") + std::to_string(uid);
  std::string skuid = own.users.size() == 1 ? "meta skuid " + users : "meta skuid { " + users + " }";
  std::string own_mark = with_flows ? " ct mark set ct mark | " + Hex(kOwnFlowMark) : "";
  std::string is_own = "ct mark & " + Hex(kOwnFlowMark) + " != 0";
  if (with_flows) set.AddEach(Layer::kAccept, "Permit inbound traffic of WireGuard service flows (%fam)", 15, is_own);
  set.AddAll("Permit unrestricted %dir traffic for WireGuard service (%fam)", 15, true,
             [&](Layer, Family) { return cgroup + " " + skuid + own_mark; });
  if (!with_flows) return;
  set.AddEach(Layer::kAccept, "Permit inbound connections for WireGuard service (%fam)", 15,
              "tcp flags syn / syn,ack " + cgroup + " ct mark set ct mark | " + Hex(kPendingFlowMark));
  set.AddEach(Layer::kAccept, "Permit inbound datagrams for WireGuard service (%fam)", 15, "meta l4proto udp " + cgroup);
  set.AddEach(Layer::kConnect, "Permit outbound connection answers for WireGuard service (%fam)", 15,
              "tcp flags syn,ack / syn,ack ct mark & " + Hex(kPendingFlowMark) + " != 0 " + skuid + own_mark);
  set.AddEach(Layer::kConnect, "Permit outbound traffic of WireGuard service flows (%fam)", 15, is_own,
              "jump " + std::string(kOwnFlowChain));
  set.UseOwnFlowChain();
}

// The servers by family, IPv4-mapped ones as IPv4, without zones and duplicates.
std::vector<std::pair<Family, std::set<netaddr::Addr>>> ServersByFamily(const std::vector<netaddr::Addr>& servers) {
  std::set<netaddr::Addr> v4, v6;
  for (const auto& server : servers) {
    netaddr::Addr addr = server.Unmap().WithZone("");
    if (addr.Is4()) v4.insert(addr);
    else if (addr.Is6()) v6.insert(addr);
  }
  return {{Family::kV4, std::move(v4)}, {Family::kV6, std::move(v6)}};
}

void AddDns(SetBuilder& set, const std::vector<netaddr::Addr>& servers) {
  Conditions dns{.remote_port = "th PORT 53", .extra = "meta l4proto { tcp, udp }"};
  set.AddAll("Block DNS %dir (%fam)", kDenyDnsWeight, false,
             [&](Layer layer, Family family) { return Render(dns, layer, family); });
  for (auto [family, addrs] : ServersByFamily(servers)) {
    if (addrs.empty()) continue;
    Conditions allow = dns;
    allow.remote_addr = AddressSet(addrs);
    for (Layer layer : {Layer::kConnect, Layer::kAccept}) {
      set.Add(layer, family, kAllowDnsWeight, true,
              std::string("Allow DNS ") + Direction(layer) + " (" + FamilyText(family) + ")",
              Render(allow, layer, family));
    }
  }
  set.AddAll("Permit DNS %dir on loopback (%fam)", kAllowDnsWeight, true, [&](Layer layer, Family family) {
    return std::string(layer == Layer::kConnect ? "oif" : "iif") + " \"lo\" " + Render(dns, layer, family);
  });
}

void AddLoopbackAndTunnel(SetBuilder& set, std::uint64_t luid) {
  set.AddAll("Permit %dir on loopback (%fam)", 13, true, [](Layer layer, Family) {
    return std::string(layer == Layer::kConnect ? "oif" : "iif") + " \"lo\"";
  });
  for (Family family : {Family::kV4, Family::kV6}) {
    for (Layer layer : {Layer::kConnect, Layer::kAccept}) {
      set.Add(layer, family, 12, true,
              std::string("Permit ") + Direction(layer) + " " + FamilyText(family) + " traffic on TUN",
              std::string(layer == Layer::kConnect ? "oif " : "iif ") + std::to_string(luid));
    }
  }
}

void AddDhcp(SetBuilder& set) {
  Conditions v4_request{.remote_port = "udp PORT 67", .local_port = "udp PORT 68", .remote_addr = "255.255.255.255"};
  Conditions v4_response{.remote_port = "udp PORT 67", .local_port = "udp PORT 68"};
  set.Add(Layer::kConnect, Family::kV4, 12, true, "Permit outbound DHCP request (IPv4)",
          Render(v4_request, Layer::kConnect, Family::kV4));
  set.Add(Layer::kAccept, Family::kV4, 12, true, "Permit inbound DHCP response (IPv4)",
          Render(v4_response, Layer::kAccept, Family::kV4));
  Conditions v6_request{.remote_port = "udp PORT 547", .local_port = "udp PORT 546",
                        .remote_addr = "{ ff02::1:2, ff05::1:3 }", .local_addr = "fe80::/10"};
  Conditions v6_response{.remote_port = "udp PORT 547", .local_port = "udp PORT 546",
                         .remote_addr = "fe80::/10", .local_addr = "fe80::/10"};
  set.Add(Layer::kConnect, Family::kV6, 12, true, "Permit outbound DHCP request (IPv6)",
          Render(v6_request, Layer::kConnect, Family::kV6));
  set.Add(Layer::kAccept, Family::kV6, 12, true, "Permit inbound DHCP response (IPv6)",
          Render(v6_response, Layer::kAccept, Family::kV6));
}

void AddNeighbourDiscovery(SetBuilder& set) {
  struct Ndp {
    int type;
    Layer layer;
    const char* remote;
  };
  const Ndp kNdp[] = {
      {133, Layer::kConnect, "ff02::2"}, {134, Layer::kAccept, "fe80::/10"}, {135, Layer::kConnect, ""},
      {135, Layer::kAccept, ""},         {136, Layer::kConnect, ""},         {136, Layer::kAccept, ""},
      {137, Layer::kAccept, "fe80::/10"},
  };
  for (const Ndp& ndp : kNdp) {
    Conditions c{.remote_addr = ndp.remote,
                 .extra = "icmpv6 type " + std::to_string(ndp.type) + " icmpv6 code 0"};
    set.Add(ndp.layer, Family::kV6, 12, true, "Permit NDP type " + std::to_string(ndp.type),
            Render(c, ndp.layer, Family::kV6));
  }
}

// Forwarded packets (containers, virtual machines) leave only through the adapter, DNS only to the
// given servers, and only replies come back.
void AddForward(SetBuilder& set, std::uint64_t luid, const std::vector<netaddr::Addr>& servers) {
  std::string tun = std::to_string(luid);
  if (!servers.empty()) {
    Conditions dns{.remote_port = "th PORT 53", .extra = "meta l4proto { tcp, udp }"};
    for (auto [family, addrs] : ServersByFamily(servers)) {
      if (addrs.empty()) continue;
      Conditions allow = dns;
      allow.remote_addr = AddressSet(addrs);
      allow.extra = "oif " + tun + " " + dns.extra;
      set.Add(Layer::kForward, family, kAllowDnsWeight, true, std::string("Allow DNS forward (") + FamilyText(family) + ")",
              Render(allow, Layer::kConnect, family));
    }
    for (Family family : {Family::kV4, Family::kV6}) {
      set.Add(Layer::kForward, family, kDenyDnsWeight, false, std::string("Block DNS forward (") + FamilyText(family) + ")",
              Render(dns, Layer::kConnect, family));
    }
  }
  set.AddEach(Layer::kForward, "Permit forward %fam traffic to TUN", 12, "oif " + tun);
  set.AddEach(Layer::kForward, "Permit forward %fam replies from TUN", 12, "iif " + tun + " ct state established,related");
  for (Family family : {Family::kV4, Family::kV6}) {
    set.Add(Layer::kForward, family, 0, false, std::string("Block all forward (") + FamilyText(family) + ")", "");
  }
  set.UseForwardChain();
}

}  // namespace

Result<Ruleset> BuildRuleset(const RulesetInput& input) {
  if (input.own.cgroup_path.empty() || input.own.users.empty()) return Fail("own process is not known");
  SetBuilder set;
  AddOwnProcess(set, input.own, !input.do_not_restrict);
  if (!input.do_not_restrict) {
    if (!input.dns_servers.empty()) {
      if (kAllowDnsWeight <= kDenyDnsWeight) return Fail("The allow weight must be greater than the deny weight");
      AddDns(set, input.dns_servers);
    }
    AddLoopbackAndTunnel(set, input.luid);
    AddDhcp(set);
    AddNeighbourDiscovery(set);
    set.AddAll("Block all %dir (%fam)", 0, false, [](Layer, Family) { return std::string(); });
    AddForward(set, input.luid, input.dns_servers);
  }
  return set.Finish();
}

}  // namespace ostrevane::firewall
