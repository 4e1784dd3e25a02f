#pragma once

// Shared pieces of the rtnetlink writers: an owned libnl socket in the calling thread's network
// namespace, owned libnl objects and address conversion.

#include <netlink/addr.h>
#include <netlink/cache.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/route.h>

#include <memory>
#include <string>

#include "platform/base/error.h"
#include "platform/netaddr/netaddr.h"

namespace ostrevane::platform::netconfig::write_detail {

struct NlDelete {
  void operator()(nl_sock* p) const { nl_socket_free(p); }
  void operator()(nl_addr* p) const { nl_addr_put(p); }
  void operator()(nl_cache* p) const { nl_cache_free(p); }
  void operator()(rtnl_addr* p) const { rtnl_addr_put(p); }
  void operator()(rtnl_link* p) const { rtnl_link_put(p); }
  void operator()(rtnl_route* p) const { rtnl_route_put(p); }
};
template <typename T>
using NlPtr = std::unique_ptr<T, NlDelete>;

Result<NlPtr<nl_sock>> OpenRouteSocket();
// The prefix as a libnl address with its length.
NlPtr<nl_addr> ToNlAddr(const netaddr::Prefix& prefix);
// A libnl failure: the text, then libnl's own description (its codes are not errno values).
Error NlError(std::string text, int code);
// The IPv4 MTU to lock on the interface's IPv4 routes, or 0 for none.
int LockedIpv4Mtu(std::uint32_t ifindex);
void SetLockedIpv4Mtu(std::uint32_t ifindex, int mtu);

}  // namespace ostrevane::platform::netconfig::write_detail
