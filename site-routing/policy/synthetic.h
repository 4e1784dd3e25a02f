#pragma once

// The synthetic address ranges: 198.18.0.0/15 and fd7a:115c:a1e0::/96 stand for names that leave
// through the physical network. Their addresses are never real destinations: the DNS proxy hands
// them out for such names, the routes send them into the adapter, and interface, DNS-server and
// endpoint checks refuse them.

#include "platform/netaddr/netaddr.h"

namespace ostrevane::siterouting {

const netaddr::Prefix& SyntheticPrefix4();  // 198.18.0.0/15
const netaddr::Prefix& SyntheticPrefix6();  // fd7a:115c:a1e0::/96

// True when the address lies in one of the two ranges. The test is family-strict: an IPv4
// address in IPv4-mapped IPv6 form, and an IPv6 address with a zone, are not inside.
bool IsFake(const netaddr::Addr& addr);

}  // namespace ostrevane::siterouting
