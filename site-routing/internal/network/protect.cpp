#include <sys/socket.h>

#include "site-routing/internal/network/physical.h"

namespace ostrevane::network {

bool Protect(const Physical& physical, int fd) {
  int family = 0;
  socklen_t length = sizeof(family);
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &family, &length) != 0) return false;
  uint32_t index = family == AF_INET ? physical.IPv4Index : family == AF_INET6 ? physical.IPv6Index : 0;
  if (index == 0) return false;
  // Binding to the interface, unlike a unicast-interface hint, also holds for TCP connects and
  // keeps replies from other interfaces away; it needs no privilege before the socket is bound.
  int value = static_cast<int>(index);
  return ::setsockopt(fd, SOL_SOCKET, SO_BINDTOIFINDEX, &value, sizeof(value)) == 0;
}

}  // namespace ostrevane::network
