#pragma once

// Routes into an interface, added with no gateway in the main table and the most preferred
// metric: 0 for IPv4, 1 for IPv6 (where 0 stands for the default metric 1024).

#include <cstdint>

#include "platform/base/error.h"
#include "platform/netaddr/netaddr.h"

namespace ostrevane::platform::netconfig {

// Adds a route for `prefix` (host bits cleared) on the interface. A route already present counts
// as added only when it is ours: same prefix and metric on this interface. The same key on
// another interface (another VPN's 0.0.0.0/1, say) fails with errno EEXIST and the text
// "route exists on another interface".
[[nodiscard]] Status AddRoute(std::uint32_t ifindex, const netaddr::Prefix& prefix);

// Removes every route of the main table that leaves through the interface, both families.
[[nodiscard]] Status FlushRoutes(std::uint32_t ifindex);

}  // namespace ostrevane::platform::netconfig
