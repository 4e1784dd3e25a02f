#pragma once

// The checks of the address lists the engine is started with, and the destination of a flow as
// the inbound stack names it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/netaddr/netaddr.h"

namespace ostrevane::siterouting {

inline constexpr std::size_t kMaxListAddresses = 16;

// Tunnel addresses (prefix forms allowed) and tunnel DNS servers (plain only): at most 16 ("too
// many addresses"); each a plain address or, when allowed and that fails, a prefix whose address
// is taken; a text that does not parse, or an address with a zone, unspecified, multicast or
// synthetic, is "invalid address". IPv4-mapped addresses become IPv4.
[[nodiscard]] Result<std::vector<netaddr::Addr>> parseAddressList(std::span<const std::string> texts,
                                                                  bool allowPrefix);

// Physical DNS servers: at most 16 ("too many DNS servers"); a text that does not parse, or an
// unspecified, multicast or synthetic address, is "invalid physical DNS". IPv4-mapped addresses
// become IPv4; an IPv6 link-local address keeps its zone, any other loses it.
[[nodiscard]] Result<std::vector<netaddr::Addr>> parsePhysicalDNS(std::span<const std::string> texts);

// The flow's address text joined with the port ("[v6]:port" for IPv6) and read back.
[[nodiscard]] Result<netaddr::AddrPort> endpoint(std::string_view address, std::uint16_t port);

}  // namespace ostrevane::siterouting
