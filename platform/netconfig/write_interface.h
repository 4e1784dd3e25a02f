#pragma once

// The write half of the network configuration: what the tunnel sets on its own adapter. Every
// call acts on the interface `ifindex` in the calling thread's network namespace.
//
// Per-family MTU: Linux has one MTU per link and turns IPv6 off on a link below 1280. An IPv4 MTU
// below the link's is therefore kept as a locked MTU on each IPv4 route of the interface (its
// prefix routes included, which this layer adds itself); SetInterfaceMtu must come before the
// addresses and routes it is to apply to.

#include <cstdint>
#include <span>

#include "platform/base/error.h"
#include "platform/netaddr/netaddr.h"

namespace ostrevane::platform::netconfig {

// True when IPv6 is turned off for the whole system (disabled, or not built into the kernel);
// then nothing IPv6 can leak and IPv6 addresses and routes are skipped.
bool Ipv6DisabledSystemWide();

[[nodiscard]] Status SetLinkUp(std::uint32_t ifindex);

// The IPv4 and IPv6 MTU of the interface. The link gets the larger of the two (IPv6 only when
// it is enabled); a smaller IPv4 MTU is locked on the interface's IPv4 routes added from now on.
[[nodiscard]] Status SetInterfaceMtu(std::uint32_t ifindex, int ipv4_mtu, int ipv6_mtu);

// Duplicate-address detection and router advertisements off for the interface.
[[nodiscard]] Status DisableDuplicateAddressDetection(std::uint32_t ifindex);

// Makes `prefixes` the interface's unicast addresses (host bits are the address): removes every
// other address except the kernel's own IPv6 link-local one, adds the missing ones without
// duplicate-address detection, and adds each IPv4 prefix route itself.
[[nodiscard]] Status ReplaceAddresses(std::uint32_t ifindex, std::span<const netaddr::Prefix> prefixes);

// Removes every address of the interface, both families.
[[nodiscard]] Status FlushAddresses(std::uint32_t ifindex);

}  // namespace ostrevane::platform::netconfig
