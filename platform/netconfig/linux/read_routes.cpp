// Unicast addresses and default routes from rtnetlink dumps.

#include <linux/rtnetlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/route.h>
#include <sys/socket.h>

#include <fcntl.h>

#include <cstring>

#include "platform/netconfig/linux/read_netlink.h"
#include "platform/netconfig/read.h"

namespace ostrevane::platform::netconfig {

namespace detail {

// nl_connect opens the descriptor, so close-on-exec can only be set afterwards through fcntl. The
// fcntl result is not checked.
Result<SocketPtr> ConnectRoute() {
  SocketPtr socket(nl_socket_alloc());
  if (!socket) return Fail("netlink socket unavailable");
  int err = nl_connect(socket.get(), NETLINK_ROUTE);
  if (err < 0) return Fail(Error("netlink connect failed: " + std::string(nl_geterror(err))));
  int fd = nl_socket_get_fd(socket.get());
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return socket;
}

// Checks family and length together: AF_INET with any length but 4 gives an invalid Addr, as does
// a null address.
netaddr::Addr FromNl(const nl_addr* address) {
  if (address == nullptr) return {};
  const auto* bytes = static_cast<const uint8_t*>(nl_addr_get_binary_addr(address));
  unsigned length = nl_addr_get_len(address);
  if (nl_addr_get_family(address) == AF_INET && length == 4) {
    return netaddr::Addr::V4(bytes[0], bytes[1], bytes[2], bytes[3]);
  }
  if (nl_addr_get_family(address) == AF_INET6 && length == 16) {
    std::array<uint8_t, 16> v6;
    std::memcpy(v6.data(), bytes, 16);
    return netaddr::Addr::V6(v6);
  }
  return {};
}

}  // namespace detail

namespace {

// nl_cache_foreach callback; `out` is the vector<AddressInfo>. Non-IP families, missing or invalid
// local addresses and multicast addresses are skipped.
void AppendAddress(nl_object* object, void* out) {
  auto* addr = reinterpret_cast<rtnl_addr*>(object);
  int family = rtnl_addr_get_family(addr);
  if (family != AF_INET && family != AF_INET6) return;
  netaddr::Addr address = detail::FromNl(rtnl_addr_get_local(addr));
  if (!address.IsValid() || address.IsMulticast()) return;
  static_cast<std::vector<AddressInfo>*>(out)->push_back(
      {static_cast<uint32_t>(rtnl_addr_get_ifindex(addr)), address, rtnl_addr_get_prefixlen(addr)});
}

void AppendDefaultRoute(nl_object* object, void* out) {
  auto* route = reinterpret_cast<rtnl_route*>(object);
  int family = rtnl_route_get_family(route);
  if (family != AF_INET && family != AF_INET6) return;
  // Only unicast routes of the main table count; routes of policy tables and local or broadcast
  // routes are skipped.
  if (rtnl_route_get_table(route) != RT_TABLE_MAIN || rtnl_route_get_type(route) != RTN_UNICAST) return;
  nl_addr* destination = rtnl_route_get_dst(route);
  if (destination != nullptr && nl_addr_get_prefixlen(destination) != 0) return;
  // Only the first next hop is recorded. Its gateway reads as invalid when the hop has none.
  rtnl_nexthop* hop = rtnl_route_nexthop_n(route, 0);
  if (hop == nullptr) return;
  static_cast<std::vector<RouteInfo>*>(out)->push_back({static_cast<uint32_t>(rtnl_route_nh_get_ifindex(hop)),
                                                        family == AF_INET6,
                                                        detail::FromNl(rtnl_route_nh_get_gateway(hop)),
                                                        rtnl_route_get_priority(route)});
}

}  // namespace

// Each read opens its own socket. The socket and cache are freed on return, after the vector has
// taken its entries.
Result<std::vector<AddressInfo>> ReadAddresses() {
  auto socket = detail::ConnectRoute();
  if (!socket) return Fail(std::move(socket.error()));
  nl_cache* raw = nullptr;
  int err = rtnl_addr_alloc_cache(socket->get(), &raw);
  if (err < 0) return Fail(Error("address dump failed: " + std::string(nl_geterror(err))));
  detail::CachePtr cache(raw);
  std::vector<AddressInfo> out;
  nl_cache_foreach(cache.get(), AppendAddress, &out);
  return out;
}

Result<std::vector<RouteInfo>> ReadDefaultRoutes() {
  auto socket = detail::ConnectRoute();
  if (!socket) return Fail(std::move(socket.error()));
  nl_cache* raw = nullptr;
  // AF_UNSPEC dumps IPv4 and IPv6 routes together; the 0 passes no flags.
  int err = rtnl_route_alloc_cache(socket->get(), AF_UNSPEC, 0, &raw);
  if (err < 0) return Fail(Error("route dump failed: " + std::string(nl_geterror(err))));
  detail::CachePtr cache(raw);
  std::vector<RouteInfo> out;
  nl_cache_foreach(cache.get(), AppendDefaultRoute, &out);
  return out;
}

}  // namespace ostrevane::platform::netconfig
