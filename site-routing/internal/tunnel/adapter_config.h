#pragma once

// Set-up of the adapter: its addresses, interface parameters and DNS server (configureAdapter),
// and the routes that send traffic into it (installRoutes over the pure routeSet). Both act on
// the adapter's LUID (its interface index) in the calling thread's network namespace. What they
// create lives until the tunnel manager flushes it and removes the adapter.
//
// With IPv6 disabled for the whole system, IPv6 addresses and routes are left out: nothing can
// leak over a family the system does not have.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/base/error.h"
#include "platform/netaddr/netaddr.h"
#include "platform/netconfig/write_dns.h"

namespace ostrevane::tunnel {

// The adapter's one DNS server: the site-routing engine's DNS proxy.
netaddr::Addr AdapterDnsServer();
// Given to an adapter whose addresses include no IPv6 one.
netaddr::Prefix ExtraIpv6Address();

// The addresses (plus ExtraIpv6Address when none is IPv6) without duplicate-address detection,
// the MTU (IPv6 at least 1280), the link up, and DNS pointed at AdapterDnsServer only.
[[nodiscard]] Status configureAdapter(std::uint64_t luid, std::span<const netaddr::Prefix> prefixes, int mtu,
                                      platform::netconfig::InterfaceDns& dns);

// The routes for `prefixes`: always 198.18.0.0/15, fd7a:115c:a1e0::/96, ::/1 and 8000::/1; a /0
// as the two halves of its family; any other prefix with its host bits cleared. Duplicates
// collapse; the result is sorted.
std::vector<netaddr::Prefix> routeSet(std::span<const netaddr::Prefix> prefixes);

// Adds every route of routeSet on the adapter. A route already there counts only when it is on
// the adapter; the first other failure is returned, and routes added before it stay until the
// teardown flushes them.
[[nodiscard]] Status installRoutes(std::uint64_t luid, std::span<const netaddr::Prefix> prefixes);

}  // namespace ostrevane::tunnel
