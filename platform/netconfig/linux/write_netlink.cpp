/*
 * Provides the helpers shared by the rtnetlink writers. It opens a connected NETLINK_ROUTE socket,
 * turns a prefix into a libnl address, and wraps libnl codes in Error values with a matching errno
 * where one is known. It also keeps a process-wide, mutex-guarded table of locked IPv4 MTUs per
 * interface.
 */
#include "platform/netconfig/linux/write_netlink.h"

#include <netlink/errno.h>
#include <sys/socket.h>

#include <map>
#include <mutex>

namespace ostrevane::platform::netconfig::write_detail {

namespace {

std::mutex locked_mtu_mu;
// Maps an interface index to its locked MTU. Only positive MTUs are stored, so a missing key means
// none.
std::map<std::uint32_t, int> locked_mtu;  // guarded by locked_mtu_mu

// Negative and positive libnl codes map alike. Unlisted codes give errno 0, so a caller testing
// errnum() against EEXIST sees no match.
int ErrnoOf(int code) {
  switch (code < 0 ? -code : code) {
    case NLE_EXIST: return EEXIST;
    case NLE_PERM: return EPERM;
    case NLE_NODEV: return ENODEV;
    case NLE_INVAL: return EINVAL;
    case NLE_OBJ_NOTFOUND: return ESRCH;
    case NLE_NOADDR: return EADDRNOTAVAIL;
    case NLE_BUSY: return EBUSY;
    case NLE_NOMEM: return ENOMEM;
    default: return 0;
  }
}

}  // namespace

Result<NlPtr<nl_sock>> OpenRouteSocket() {
  NlPtr<nl_sock> sock(nl_socket_alloc());
  if (!sock) return Fail(Error::FromErrno("out of memory", ENOMEM));
  if (int rc = nl_connect(sock.get(), NETLINK_ROUTE); rc < 0) return Fail(NlError("cannot open route netlink", rc));
  return sock;
}

NlPtr<nl_addr> ToNlAddr(const netaddr::Prefix& prefix) {
  const netaddr::Addr& addr = prefix.addr();
  NlPtr<nl_addr> out;
  if (addr.Is4()) {
    auto bytes = addr.As4();
    out.reset(nl_addr_build(AF_INET, bytes.data(), bytes.size()));
  } else {
    auto bytes = addr.As16();
    out.reset(nl_addr_build(AF_INET6, bytes.data(), bytes.size()));
  }
  // A failed build returns null, and the caller must check for it.
  if (out) nl_addr_set_prefixlen(out.get(), prefix.bits());
  return out;
}

Error NlError(std::string text, int code) {
  return Error(text + ": " + nl_geterror(code), ErrorKind::kOther, ErrnoOf(code));
}

int LockedIpv4Mtu(std::uint32_t ifindex) {
  std::lock_guard lock(locked_mtu_mu);
  auto it = locked_mtu.find(ifindex);
  return it == locked_mtu.end() ? 0 : it->second;
}

void SetLockedIpv4Mtu(std::uint32_t ifindex, int mtu) {
  std::lock_guard lock(locked_mtu_mu);
  // Zero or a negative MTU erases the entry instead of storing it.
  if (mtu > 0) locked_mtu[ifindex] = mtu;
  else locked_mtu.erase(ifindex);
}

}  // namespace ostrevane::platform::netconfig::write_detail
