// Routes are created exclusively. The kernel's key of a route leaves the interface out (IPv4) or
// refuses a second route of equal metric without appending (IPv6), so "already exists" is only
// ours after a look at the route that holds the key.

#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <netlink/errno.h>

#include <cerrno>

#include "platform/netconfig/linux/write_netlink.h"
#include "platform/netconfig/write_routes.h"

namespace ostrevane::platform::netconfig {

namespace {

using write_detail::NlPtr;

int FamilyOf(const netaddr::Prefix& prefix) { return prefix.addr().Is4() ? AF_INET : AF_INET6; }

// The most preferred metric of each family: IPv6 reads 0 as "the default", 1024.
std::uint32_t MetricOf(const netaddr::Prefix& prefix) { return prefix.addr().Is4() ? 0 : 1; }

// Every route of the main table in the family.
Result<NlPtr<nl_cache>> MainRoutes(nl_sock* sock, int family) {
  nl_cache* raw = nullptr;
  if (int rc = rtnl_route_alloc_cache(sock, family, 0, &raw); rc < 0) {
    return Fail(write_detail::NlError("cannot list routes", rc));
  }
  return NlPtr<nl_cache>(raw);
}

// Single-path routes only: the adapter's routes are, and a multipath route is nobody's here.
bool LeavesThrough(rtnl_route* route, std::uint32_t ifindex) {
  if (rtnl_route_get_nnexthops(route) != 1) return false;
  return rtnl_route_nh_get_ifindex(rtnl_route_nexthop_n(route, 0)) == static_cast<int>(ifindex);
}

// True when the route that holds the key of `want` leaves through our interface.
Result<bool> ExistingIsOurs(nl_sock* sock, const netaddr::Prefix& want, std::uint32_t ifindex) {
  auto cache = MainRoutes(sock, FamilyOf(want));
  if (!cache) return std::unexpected(cache.error());
  NlPtr<nl_addr> dst = write_detail::ToNlAddr(want);
  for (nl_object* obj = nl_cache_get_first(cache->get()); obj; obj = nl_cache_get_next(obj)) {
    auto* route = reinterpret_cast<rtnl_route*>(obj);
    if (rtnl_route_get_table(route) != RT_TABLE_MAIN || rtnl_route_get_priority(route) != MetricOf(want)) continue;
    nl_addr* have = rtnl_route_get_dst(route);
    if (!have || nl_addr_cmp(have, dst.get()) != 0) continue;
    if (LeavesThrough(route, ifindex)) return true;
  }
  return false;
}

}  // namespace

Status AddRoute(std::uint32_t ifindex, const netaddr::Prefix& prefix) {
  netaddr::Prefix masked = prefix.Masked();
  auto sock = write_detail::OpenRouteSocket();
  if (!sock) return std::unexpected(sock.error());
  NlPtr<rtnl_route> route(rtnl_route_alloc());
  NlPtr<nl_addr> dst = write_detail::ToNlAddr(masked);
  rtnl_nexthop* nh = rtnl_route_nh_alloc();
  if (!route || !dst || !nh) {
    if (nh) rtnl_route_nh_free(nh);
    return Fail(Error::FromErrno("out of memory", ENOMEM));
  }
  rtnl_route_set_family(route.get(), FamilyOf(masked));
  rtnl_route_set_table(route.get(), RT_TABLE_MAIN);
  rtnl_route_set_dst(route.get(), dst.get());
  rtnl_route_set_scope(route.get(), RT_SCOPE_LINK);
  rtnl_route_set_protocol(route.get(), RTPROT_STATIC);
  rtnl_route_set_type(route.get(), RTN_UNICAST);
  rtnl_route_set_priority(route.get(), MetricOf(masked));
  rtnl_route_nh_set_ifindex(nh, static_cast<int>(ifindex));
  rtnl_route_add_nexthop(route.get(), nh);  // the route owns it now
  if (int mtu = write_detail::LockedIpv4Mtu(ifindex); mtu > 0 && masked.addr().Is4()) {
    rtnl_route_set_metric(route.get(), RTAX_MTU, mtu);
    rtnl_route_set_metric(route.get(), RTAX_LOCK, 1u << RTAX_MTU);
  }
  int rc = rtnl_route_add(sock->get(), route.get(), NLM_F_EXCL);
  if (rc >= 0) return Ok();
  Error error = write_detail::NlError("cannot add route " + masked.ToString(), rc);
  if (error.errnum() != EEXIST) return Fail(std::move(error));
  auto ours = ExistingIsOurs(sock->get(), masked, ifindex);
  if (!ours) return std::unexpected(ours.error());
  if (!*ours) return FailErrno("route exists on another interface", EEXIST);
  return Ok();
}

Status FlushRoutes(std::uint32_t ifindex) {
  auto sock = write_detail::OpenRouteSocket();
  if (!sock) return std::unexpected(sock.error());
  for (int family : {AF_INET, AF_INET6}) {
    auto cache = MainRoutes(sock->get(), family);
    if (!cache) return std::unexpected(cache.error());
    for (nl_object* obj = nl_cache_get_first(cache->get()); obj; obj = nl_cache_get_next(obj)) {
      auto* route = reinterpret_cast<rtnl_route*>(obj);
      if (rtnl_route_get_table(route) != RT_TABLE_MAIN || !LeavesThrough(route, ifindex)) continue;
      if (int rc = rtnl_route_delete(sock->get(), route, 0); rc < 0 && rc != -NLE_OBJ_NOTFOUND) {
        return Fail(write_detail::NlError("cannot remove route", rc));
      }
    }
  }
  return Ok();
}

}  // namespace ostrevane::platform::netconfig
