/*
 * Configures a tunnel adapter through platform::netconfig. configureAdapter sets the MTU, turns
 * off duplicate-address detection, brings the link up, replaces the addresses and sets DNS, in
 * that order, stopping at the first failure. installRoutes adds the sorted set from routeSet one
 * route at a time. Both check Ipv6DisabledSystemWide on every call.
 */
#include "site-routing/internal/tunnel/adapter_config.h"

#include <algorithm>
#include <set>

#include "platform/netconfig/write_interface.h"
#include "platform/netconfig/write_routes.h"

namespace ostrevane::tunnel {

namespace {

constexpr int kMinIpv6Mtu = 1280;

// Dereferences the parse result unchecked; it is called only with literal prefixes.
netaddr::Prefix P(const char* text) { return *netaddr::Prefix::Parse(text); }

// Keeps the low 32 bits of the LUID as the interface index.
std::uint32_t IndexOf(std::uint64_t luid) { return static_cast<std::uint32_t>(luid); }

}  // namespace

netaddr::Addr AdapterDnsServer() { return netaddr::Addr::V4(198, 18, 0, 1); }

netaddr::Prefix ExtraIpv6Address() { return P("fd7a:115c:a1e0:ffff::1/128"); }

Status configureAdapter(std::uint64_t luid, std::span<const netaddr::Prefix> prefixes, int mtu,
                        platform::netconfig::InterfaceDns& dns) {
  namespace nc = platform::netconfig;
  std::vector<netaddr::Prefix> addresses(prefixes.begin(), prefixes.end());
  // The extra address is added before the IPv6 filter, so on a system with IPv6 disabled it is
  // removed again.
  if (std::none_of(addresses.begin(), addresses.end(), [](const auto& p) { return p.addr().Is6(); })) {
    addresses.push_back(ExtraIpv6Address());
  }
  if (nc::Ipv6DisabledSystemWide()) std::erase_if(addresses, [](const auto& p) { return p.addr().Is6(); });
  std::uint32_t index = IndexOf(luid);
  // The MTU comes first: a link below 1280 would refuse the IPv6 addresses.
  if (auto s = nc::SetInterfaceMtu(index, mtu, std::max(mtu, kMinIpv6Mtu)); !s) return s;
  if (auto s = nc::DisableDuplicateAddressDetection(index); !s) return s;
  if (auto s = nc::SetLinkUp(index); !s) return s;
  if (auto s = nc::ReplaceAddresses(index, addresses); !s) return s;
  netaddr::Addr server = AdapterDnsServer();
  // A one-element span holding the only server.
  return dns.SetDnsServers(index, std::span(&server, 1));
}

std::vector<netaddr::Prefix> routeSet(std::span<const netaddr::Prefix> prefixes) {
  // The std::set removes duplicates and gives the sorted order; ::/1 and 8000::/1 are always
  // present, so an IPv6 /0 adds nothing new.
  std::set<netaddr::Prefix> set{P("198.18.0.0/15"), P("fd7a:115c:a1e0::/96"), P("::/1"), P("8000::/1")};
  for (const netaddr::Prefix& prefix : prefixes) {
    if (prefix.bits() == 0 && prefix.addr().Is4()) {
      set.insert({P("0.0.0.0/1"), P("128.0.0.0/1")});
    } else if (prefix.bits() == 0) {
      set.insert({P("::/1"), P("8000::/1")});
    } else {
      set.insert(prefix.Masked());
    }
  }
  return {set.begin(), set.end()};
}

Status installRoutes(std::uint64_t luid, std::span<const netaddr::Prefix> prefixes) {
  bool skip_ipv6 = platform::netconfig::Ipv6DisabledSystemWide();
  for (const netaddr::Prefix& route : routeSet(prefixes)) {
    // routeSet still lists the IPv6 routes; they are skipped only here.
    if (skip_ipv6 && route.addr().Is6()) continue;
    // The first failure is returned, and routes added before it stay in place.
    if (auto added = platform::netconfig::AddRoute(IndexOf(luid), route); !added) return added;
  }
  return Ok();
}

}  // namespace ostrevane::tunnel
