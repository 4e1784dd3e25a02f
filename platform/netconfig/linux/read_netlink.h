#pragma once

// libnl plumbing shared by the read half: a route socket and cache owners, and address
// conversion. Internal to the layer.

#include <netlink/addr.h>
#include <netlink/cache.h>
#include <netlink/netlink.h>

#include <memory>

#include "platform/base/error.h"
#include "platform/netaddr/netaddr.h"

namespace ostrevane::platform::netconfig::detail {

struct SocketFree {
  void operator()(nl_sock* socket) const { nl_socket_free(socket); }
};
struct CacheFree {
  void operator()(nl_cache* cache) const { nl_cache_free(cache); }
};
using SocketPtr = std::unique_ptr<nl_sock, SocketFree>;
using CachePtr = std::unique_ptr<nl_cache, CacheFree>;

// A connected NETLINK_ROUTE socket, close-on-exec.
[[nodiscard]] Result<SocketPtr> ConnectRoute();

// An IPv4 or IPv6 address of libnl; invalid for anything else.
netaddr::Addr FromNl(const nl_addr* address);

}  // namespace ostrevane::platform::netconfig::detail
