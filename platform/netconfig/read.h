#pragma once

// The read half of the network configuration layer: what the physical-network discovery needs to
// know about the machine's links, unicast addresses, default routes and DNS servers. Each call
// reads the kernel (rtnetlink) or the DNS configuration anew, in the calling thread's network
// namespace; nothing is cached. None of these calls needs privileges.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/netaddr/netaddr.h"

namespace ostrevane::platform::netconfig {

// Interface types by their IANA ifType numbers, which the discovery rules are written in.
enum class InterfaceType : uint32_t {
  kOther = 1,
  kEthernet = 6,  // ARPHRD_ETHER, veth included
  kWifi = 71,     // an Ethernet-framed link with a wireless extension
  kMobile = 243,  // a WWAN device
};

struct LinkInfo {
  uint32_t index = 0;
  std::string name;
  std::string alias;  // IFLA_IFALIAS, the closest thing to an adapter description
  std::string kind;   // IFLA_INFO_KIND ("veth", "tun", "wireguard"); empty for plain hardware
  bool up = false;    // operationally up (or state unknown with the carrier present)
  bool tunnel = false;
  InterfaceType type = InterfaceType::kOther;
  // The permanent hardware address when the driver reports one, else the current one.
  std::vector<uint8_t> hardware_address;
};

struct AddressInfo {
  uint32_t index = 0;
  netaddr::Addr address;  // IPv6 link-local addresses carry no zone
  int prefix_length = 0;
};

// A unicast default route (prefix length 0) of the main table; for a multipath route, its first
// next hop.
struct RouteInfo {
  uint32_t index = 0;
  bool ipv6 = false;
  netaddr::Addr gateway;  // invalid when the route has no gateway
  uint32_t metric = 0;
};

// Device types and Wi-Fi markers are read from the sysfs mounted at `sysfs_root`.
[[nodiscard]] Result<std::vector<LinkInfo>> ReadLinks(const std::filesystem::path& sysfs_root = "/sys");
// Unicast addresses of every link, in the kernel's order (the primary IPv4 address first).
[[nodiscard]] Result<std::vector<AddressInfo>> ReadAddresses();
[[nodiscard]] Result<std::vector<RouteInfo>> ReadDefaultRoutes();

// Where DNS servers are read from, in this order: systemd-resolved's per-link servers, then
// NetworkManager's, then resolv.conf. While a saved original of resolv.conf exists (ours is in
// place), the original is read instead.
struct DnsSources {
  bool resolved = true;
  bool network_manager = true;
  std::filesystem::path resolv_conf = "/etc/resolv.conf";
  // The copy of the original that the DNS write side keeps while ours is in place (write_dns.h).
  std::filesystem::path saved_resolv_conf = "/run/ostrevane/resolv.conf.orig";
};

// The DNS servers each of the given links uses, keyed by index; links without servers are
// absent. Servers are returned as configured; callers drop the ones they must not use. An
// unreadable source counts as empty and the next one is tried.
[[nodiscard]] std::map<uint32_t, std::vector<netaddr::Addr>> ReadDnsServers(const std::vector<LinkInfo>& links,
                                                                           const DnsSources& sources = {});

// NetworkManager's active connection UUID for the link, when NetworkManager runs and manages it.
[[nodiscard]] std::optional<std::string> ReadConnectionUuid(const LinkInfo& link);

}  // namespace ostrevane::platform::netconfig
