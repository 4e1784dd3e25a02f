// Discovery's selection over a snapshot:
//   1. every default route outside the excluded adapter, through a qualifying adapter, is a
//      candidate; the lowest route plus interface metric wins, ties go to the lower index;
//   2. the IPv4 choice gives the source address, the transport comes from it (else from the
//      IPv6 choice);
//   3. the DNS servers of both chosen adapters, cleaned up, or the fallback servers;
//   4. the identity digests indexes, source, DNS and the networks with their gateways.

#include "site-routing/internal/network/select.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "site-routing/policy/synthetic.h"

namespace ostrevane::network {

namespace {

// The identity is this prefix followed by the first 24 hex digits of the SHA-256 of IdentityInput,
// 32 characters in all.
constexpr std::string_view kIdentityPrefix = "windows-";
constexpr size_t kIdentityDigits = 24;

// The best default route found so far for one family. A null adapter with metric UINT64_MAX means
// none yet, so the first candidate always wins.
struct Choice {
  const Adapter* adapter = nullptr;
  const Route* route = nullptr;
  uint64_t metric = UINT64_MAX;
};

// ASCII-only lowering, so the word match below ignores case, e.g. "my WIREguard link" matches
// "wireguard".
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

// An adapter qualifies only if it is up, is not a tunnel, and has no excluded word in its
// description or name. Its type must also be Ethernet, Wi-Fi or one of the two mobile broadband
// types.
bool Qualifies(const Adapter& adapter) {
  if (!adapter.up || adapter.tunnel) return false;
  std::string names = Lower(adapter.description + " " + adapter.name);
  for (std::string_view word : {"wintun", "wireguard", "ostrevane"}) {
    if (names.find(word) != std::string::npos) return false;
  }
  return adapter.type == 6 || adapter.type == 71 || adapter.type == 243 || adapter.type == 244;
}

const Adapter* FindAdapter(const Snapshot& snapshot, uint64_t luid) {
  for (const Adapter& adapter : snapshot.adapters) {
    if (adapter.luid == luid) return &adapter;
  }
  return nullptr;
}

void Consider(Choice& choice, const Adapter& adapter, const Route& route) {
  // Sums in 64 bits so two uint32 metrics cannot overflow. E.g. route 10 plus interface 15 gives
  // 25, which loses to route 20 plus interface 0.
  uint64_t metric = uint64_t{route.metric} + (route.ipv6 ? adapter.ipv6_metric : adapter.ipv4_metric);
  uint32_t index = route.ipv6 ? adapter.ipv6_index : adapter.index;
  bool better = choice.adapter == nullptr || metric < choice.metric ||
                (metric == choice.metric && index < (route.ipv6 ? choice.adapter->ipv6_index : choice.adapter->index));
  if (better) choice = {&adapter, &route, metric};
}

std::string LinkText(const Choice& choice, bool ipv6) {
  if (choice.adapter == nullptr) return "";
  netaddr::Addr hop = choice.route->next_hop;
  if (!hop.IsValid()) hop = ipv6 ? netaddr::Addr::V6Unspecified() : netaddr::Addr::V4Unspecified();
  return choice.adapter->guid + "/" + hop.ToString();
}

// Goes in the system's order and takes the first IPv4 or IPv4-mapped address, written unmapped;
// IPv6 addresses are skipped.
std::string SourceIPv4(const Adapter& adapter) {
  for (const netaddr::Addr& address : adapter.unicast) {
    if (address.Is4() || address.Is4In6()) return address.Unmap().ToString();
  }
  return "";
}

std::string TransportOf(const Adapter& adapter) {
  if (adapter.type == 71) return "wifi";
  if (adapter.type == 243 || adapter.type == 244) return "mobile";
  return "ethernet";
}

// Loopback forwarders, unusable addresses and our own synthetic DNS are never the physical
// network's servers.
bool Usable(const netaddr::Addr& address) {
  return address.IsValid() && !address.IsLoopback() && !address.IsUnspecified() && !address.IsMulticast() &&
         !siterouting::IsFake(address);
}

void AppendDns(std::vector<std::string>& out, const Adapter& adapter) {
  for (const netaddr::Addr& server : adapter.dns) {
    netaddr::Addr address = server.Unmap();
    if (!Usable(address)) continue;
    // A link-local IPv6 server is only reachable through one interface, so its zone becomes the
    // adapter's IPv6 index, replacing any configured zone. Every other address loses its zone.
    address = address.Is6() && address.IsLinkLocalUnicast() ? address.WithZone(std::to_string(adapter.ipv6_index))
                                                            : address.WithZone("");
    std::string text = address.ToString();
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
  }
}

}  // namespace

std::string IdentityInput(const Physical& physical, const std::string& link4, const std::string& link6) {
  // ordered_json keeps keys in insertion order, so equal inputs always give the same text and
  // digest. The replace handler writes invalid UTF-8 as a replacement character instead of
  // throwing.
  nlohmann::ordered_json input;
  input["V4"] = physical.IPv4Index;
  input["V6"] = physical.IPv6Index;
  input["Source"] = physical.SourceIPv4;
  input["DNS"] = nlohmann::json::array();
  for (const std::string& server : physical.DNS) input["DNS"].push_back(server);
  input["Link4"] = link4;
  input["Link6"] = link6;
  return input.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<Physical> Select(const Snapshot& snapshot, uint64_t excluded_luid, const std::vector<std::string>& fallback_dns) {
  Choice v4, v6;
  for (const Route& route : snapshot.routes) {
    // Only default routes (prefix length 0) count, and a nonzero excluded_luid drops that
    // adapter's routes.
    if (route.prefix_length != 0 || (excluded_luid != 0 && route.luid == excluded_luid)) continue;
    const Adapter* adapter = FindAdapter(snapshot, route.luid);
    if (adapter == nullptr || !Qualifies(*adapter)) continue;
    Consider(route.ipv6 ? v6 : v4, *adapter, route);
  }
  if (v4.adapter == nullptr && v6.adapter == nullptr) return Fail("no physical network");

  Physical physical;
  if (v4.adapter != nullptr) {
    physical.IPv4Index = v4.adapter->index;
    physical.IPv4LUID = v4.adapter->luid;
    physical.SourceIPv4 = SourceIPv4(*v4.adapter);
    AppendDns(physical.DNS, *v4.adapter);
  }
  if (v6.adapter != nullptr) {
    physical.IPv6Index = v6.adapter->ipv6_index;
    physical.IPv6LUID = v6.adapter->luid;
    // When one adapter carries both default routes, its servers were already added.
    if (v6.adapter != v4.adapter) AppendDns(physical.DNS, *v6.adapter);
  }
  physical.Transport = TransportOf(v4.adapter != nullptr ? *v4.adapter : *v6.adapter);
  // The fallback applies only with an IPv4 choice, so an IPv6-only network with no servers keeps
  // an empty list.
  if (physical.DNS.empty() && v4.adapter != nullptr) physical.DNS = fallback_dns;
  // Sorting by text makes the list, and so the identity, independent of adapter order, and it
  // covers the fallback servers too.
  std::sort(physical.DNS.begin(), physical.DNS.end());
  // Route metrics are not part of the input, so a metric change keeps the identity while a new
  // gateway or DNS server changes it.
  std::string digest = Fingerprint(IdentityInput(physical, LinkText(v4, false), LinkText(v6, true)));
  physical.Identity = std::string(kIdentityPrefix) + digest.substr(0, kIdentityDigits);
  return physical;
}

}  // namespace ostrevane::network
