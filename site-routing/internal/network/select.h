#pragma once

// The discovery's choice as a pure function over what was read, so every rule can be tested
// from a table.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/netaddr/netaddr.h"
#include "site-routing/internal/network/physical.h"

namespace ostrevane::network {

struct Adapter {
  uint64_t luid = 0;
  uint32_t index = 0;       // the IPv4 interface index
  uint32_t ipv6_index = 0;  // the IPv6 interface index
  std::string name;         // the friendly name
  std::string description;
  bool up = false;
  bool tunnel = false;
  uint32_t type = 0;  // IANA ifType: 6 Ethernet, 71 Wi-Fi, 243 and 244 mobile broadband
  uint32_t ipv4_metric = 0;
  uint32_t ipv6_metric = 0;
  std::vector<netaddr::Addr> unicast;  // in the system's order
  std::vector<netaddr::Addr> dns;
  std::string guid;  // the network GUID, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
};

struct Route {
  uint64_t luid = 0;
  bool ipv6 = false;
  int prefix_length = 0;
  netaddr::Addr next_hop;  // invalid: on-link, written as the unspecified address
  uint32_t metric = 0;
};

struct Snapshot {
  std::vector<Adapter> adapters;
  std::vector<Route> routes;
};

[[nodiscard]] Result<Physical> Select(const Snapshot& snapshot, uint64_t excluded_luid,
                                      const std::vector<std::string>& fallback_dns);

// The compact JSON text the identity digests.
std::string IdentityInput(const Physical& physical, const std::string& link4, const std::string& link6);

}  // namespace ostrevane::network
