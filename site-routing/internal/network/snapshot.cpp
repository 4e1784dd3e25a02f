/*
 * Builds a Snapshot of the host network from three netconfig reads (links, addresses and default
 * routes), and any failed read fails the whole snapshot. The route list decides which links count
 * as carriers, and only carriers are given DNS servers and a network GUID. Every link becomes an
 * Adapter holding its own unicast addresses, in the order ReadLinks returned them.
 */
#include "site-routing/internal/network/snapshot.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "platform/crypto/crypto.h"

namespace ostrevane::network {

namespace {

namespace netconfig = platform::netconfig;

std::string Upper(std::string text) {
  // Only ASCII a–z are changed, so the result does not depend on the locale.
  for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return text;
}

// 32 hex digits as 8-4-4-4-12 in braces.
std::string GuidText(const std::string& hex) {
  // Expects at least 32 characters; both callers pass exactly 32, cut as 0–7, 8–11, 12–15, 16–19
  // and 20–31.
  return "{" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12) + "}";
}

Adapter ToAdapter(const netconfig::LinkInfo& link) {
  Adapter adapter;
  // luid, index and ipv6_index all take the same link index.
  adapter.luid = link.index;
  adapter.index = link.index;
  adapter.ipv6_index = link.index;
  adapter.name = link.name;
  adapter.description = link.alias;
  adapter.up = link.up;
  adapter.tunnel = link.tunnel;
  adapter.type = static_cast<uint32_t>(link.type);
  return adapter;
}

}  // namespace

std::string NetworkGuid(const netconfig::LinkInfo& link, const std::optional<std::string>& uuid) {
  if (uuid) {
    std::string hex;
    for (char c : *uuid) {
      // Dashes and braces are dropped, so "1b4e28ba-2fa1-11d2-883f-0016d3cca427" leaves 32 digits;
      // any other count falls through to the digest.
      if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
    }
    if (hex.size() == 32) return Upper(GuidText(hex));
  }
  // The fallback GUID is the first 32 hex digits of SHA-256 over "name|hardware address in
  // lowercase hex".
  std::string input = link.name + "|" + platform::crypto::HexLower(link.hardware_address);
  return Upper(GuidText(platform::crypto::Sha256Hex(input).substr(0, 32)));
}

Result<Snapshot> ReadSnapshot(const DiscoverOptions& options) {
  auto links = netconfig::ReadLinks();
  if (!links) return Fail("physical network unavailable");
  auto addresses = netconfig::ReadAddresses();
  if (!addresses) return Fail("physical network unavailable");
  auto routes = netconfig::ReadDefaultRoutes();
  if (!routes) return Fail("physical routes unavailable");

  Snapshot snapshot;
  // Indexes of links with at least one default route; a link with both an IPv4 and an IPv6 default
  // route appears once.
  std::set<uint32_t> routed;
  for (const netconfig::RouteInfo& route : *routes) {
    snapshot.routes.push_back({route.index, route.ipv6, 0, route.gateway, route.metric});
    routed.insert(route.index);
  }
  std::vector<netconfig::LinkInfo> carriers;
  std::copy_if(links->begin(), links->end(), std::back_inserter(carriers),
               [&](const netconfig::LinkInfo& link) { return routed.contains(link.index); });
  // DNS servers are looked up only for the carrier links.
  auto dns = netconfig::ReadDnsServers(carriers, options.dns);
  for (const netconfig::LinkInfo& link : *links) {
    Adapter adapter = ToAdapter(link);
    for (const netconfig::AddressInfo& address : *addresses) {
      if (address.index == link.index) adapter.unicast.push_back(address.address);
    }
    if (routed.contains(link.index)) {
      if (auto it = dns.find(link.index); it != dns.end()) adapter.dns = it->second;
      // The connection UUID is asked for only when options.connection_uuid is set; otherwise the
      // GUID always comes from the digest.
      auto uuid = options.connection_uuid ? netconfig::ReadConnectionUuid(link) : std::nullopt;
      adapter.guid = NetworkGuid(link, uuid);
    }
    snapshot.adapters.push_back(std::move(adapter));
  }
  return snapshot;
}

}  // namespace ostrevane::network
