/*
 * Configures a network interface through netlink route objects and /proc/sys: bringing it up,
 * setting its MTU, turning off IPv6 duplicate address detection and router advertisements, and
 * making its addresses match a wanted list. Each netlink function opens its own route socket.
 * ReplaceAddresses deletes unwanted addresses, except IPv6 link-local ones, and adds the missing
 * ones. It then adds IPv4 prefix routes itself through AddRoute, because AddAddress tells the
 * kernel not to. SetInterfaceMtu passes a lower IPv4 MTU to write_detail when the link MTU had to
 * be raised for IPv6.
 */
#include <fcntl.h>
#include <linux/if_addr.h>
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/netconfig/linux/write_netlink.h"
#include "platform/netconfig/write_interface.h"
#include "platform/netconfig/write_routes.h"

namespace ostrevane::platform::netconfig {

namespace {

using write_detail::NlPtr;

// The smallest link MTU IPv6 allows. Whenever IPv6 is on, the link gets at least this.
constexpr int kMinIpv6Mtu = 1280;

// The value is written in one call, and a short write counts as a failure. errno is saved before
// close, so the close cannot change the cause that gets reported.
Status WriteSysctl(const std::string& path, std::string_view value) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return FailErrno("cannot open " + path);
  ssize_t n = ::write(fd, value.data(), value.size());
  int errnum = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(value.size())) return FailErrno("cannot write " + path, errnum);
  return Ok();
}

Result<std::string> InterfaceName(std::uint32_t ifindex) {
  char name[IF_NAMESIZE] = {};
  if (!::if_indextoname(ifindex, name)) return FailErrno("no such interface");
  return std::string(name);
}

// `orig` only identifies the link by its index. `fill` sets the attributes to change on `want`,
// and only those are sent.
Status ChangeLink(std::uint32_t ifindex, const std::function<void(rtnl_link*)>& fill) {
  auto sock = write_detail::OpenRouteSocket();
  if (!sock) return std::unexpected(sock.error());
  NlPtr<rtnl_link> orig(rtnl_link_alloc()), want(rtnl_link_alloc());
  if (!orig || !want) return Fail(Error::FromErrno("out of memory", ENOMEM));
  rtnl_link_set_ifindex(orig.get(), static_cast<int>(ifindex));
  fill(want.get());
  if (int rc = rtnl_link_change(sock->get(), orig.get(), want.get(), 0); rc < 0) {
    return Fail(write_detail::NlError("cannot change link", rc));
  }
  return Ok();
}

// Each listed address is paired with its libnl object, which still holds a reference. That lets
// rtnl_addr_delete use it after the cache is freed.
struct Present {
  netaddr::Prefix prefix;
  NlPtr<rtnl_addr> object;
};

// The addresses of the interface as prefixes with their host bits.
Result<std::vector<Present>> ListAddresses(nl_sock* sock, std::uint32_t ifindex) {
  nl_cache* raw = nullptr;
  if (int rc = rtnl_addr_alloc_cache(sock, &raw); rc < 0) return Fail(write_detail::NlError("cannot list addresses", rc));
  NlPtr<nl_cache> cache(raw);
  std::vector<Present> out;
  // The cache lists the addresses of every interface, so entries are filtered by index.
  for (nl_object* obj = nl_cache_get_first(cache.get()); obj; obj = nl_cache_get_next(obj)) {
    auto* addr = reinterpret_cast<rtnl_addr*>(obj);
    if (rtnl_addr_get_ifindex(addr) != static_cast<int>(ifindex)) continue;
    nl_addr* local = rtnl_addr_get_local(addr);
    if (!local) continue;
    auto* bytes = static_cast<const std::uint8_t*>(nl_addr_get_binary_addr(local));
    netaddr::Addr ip;
    // Only 4-byte IPv4 and 16-byte IPv6 local addresses are taken; any other kind is skipped.
    if (nl_addr_get_family(local) == AF_INET && nl_addr_get_len(local) == 4) {
      ip = netaddr::Addr::V4({bytes[0], bytes[1], bytes[2], bytes[3]});
    } else if (nl_addr_get_family(local) == AF_INET6 && nl_addr_get_len(local) == 16) {
      std::array<std::uint8_t, 16> b;
      std::copy(bytes, bytes + 16, b.begin());
      ip = netaddr::Addr::V6(b);
    } else {
      continue;
    }
    auto prefix = netaddr::Prefix::From(ip, rtnl_addr_get_prefixlen(addr));
    if (!prefix) continue;
    // This extra reference keeps the object alive after the cache is freed; NlPtr drops it later.
    nl_object_get(obj);
    out.push_back({*prefix, NlPtr<rtnl_addr>(addr)});
  }
  return out;
}

Status AddAddress(nl_sock* sock, std::uint32_t ifindex, const netaddr::Prefix& prefix) {
  NlPtr<rtnl_addr> addr(rtnl_addr_alloc());
  NlPtr<nl_addr> local = write_detail::ToNlAddr(prefix);
  if (!addr || !local) return Fail(Error::FromErrno("out of memory", ENOMEM));
  rtnl_addr_set_ifindex(addr.get(), static_cast<int>(ifindex));
  rtnl_addr_set_local(addr.get(), local.get());
  rtnl_addr_set_prefixlen(addr.get(), prefix.bits());
  // IPv4 prefix routes are added by AddRoute, so they carry the interface's locked MTU.
  rtnl_addr_set_flags(addr.get(), prefix.addr().Is4() ? IFA_F_NOPREFIXROUTE : IFA_F_NODAD);
  if (int rc = rtnl_addr_add(sock, addr.get(), 0); rc < 0) {
    return Fail(write_detail::NlError("cannot add address " + prefix.ToString(), rc));
  }
  return Ok();
}

}  // namespace

// If the file cannot be opened, IPv6 counts as disabled. Only the first character is read, and
// only '1' means disabled.
bool Ipv6DisabledSystemWide() {
  int fd = ::open("/proc/sys/net/ipv6/conf/all/disable_ipv6", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char value = '0';
  bool disabled = ::read(fd, &value, 1) == 1 && value == '1';
  ::close(fd);
  return disabled;
}

Status SetLinkUp(std::uint32_t ifindex) {
  return ChangeLink(ifindex, [](rtnl_link* link) { rtnl_link_set_flags(link, IFF_UP); });
}

// Examples: IPv4 1200 and IPv6 1400 with IPv6 on give a link MTU of 1400 and pass 1200 on. IPv4
// 1400 and IPv6 1380 give max(1400, 1380, 1280) = 1400 and pass 0. With IPv6 off, the link takes
// the IPv4 MTU and 0 is passed.
Status SetInterfaceMtu(std::uint32_t ifindex, int ipv4_mtu, int ipv6_mtu) {
  int link_mtu = ipv4_mtu;
  if (!Ipv6DisabledSystemWide()) link_mtu = std::max({ipv4_mtu, ipv6_mtu, kMinIpv6Mtu});
  if (auto status = ChangeLink(ifindex, [&](rtnl_link* link) { rtnl_link_set_mtu(link, link_mtu); }); !status) {
    return status;
  }
  // The value is called only after the link change succeeds. It is 0 unless the IPv4 MTU is below
  // the link's.
  write_detail::SetLockedIpv4Mtu(ifindex, ipv4_mtu < link_mtu ? ipv4_mtu : 0);
  return Ok();
}

Status DisableDuplicateAddressDetection(std::uint32_t ifindex) {
  if (Ipv6DisabledSystemWide()) return Ok();
  auto name = InterfaceName(ifindex);
  if (!name) return std::unexpected(name.error());
  std::string base = "/proc/sys/net/ipv6/conf/" + *name + "/";
  // accept_ra is set to 0 as well, so router advertisements are ignored. The loop stops at the
  // first key that fails, and keys already written stay written.
  for (const char* key : {"accept_dad", "dad_transmits", "accept_ra"}) {
    if (auto status = WriteSysctl(base + key, "0"); !status) return status;
  }
  return Ok();
}

// `wanted` starts as the full set, and duplicates collapse. Each present address is erased from
// it, so what remains is exactly what must be added. Deletions happen before additions.
Status ReplaceAddresses(std::uint32_t ifindex, std::span<const netaddr::Prefix> prefixes) {
  auto sock = write_detail::OpenRouteSocket();
  if (!sock) return std::unexpected(sock.error());
  auto present = ListAddresses(sock->get(), ifindex);
  if (!present) return std::unexpected(present.error());
  std::set<netaddr::Prefix> wanted(prefixes.begin(), prefixes.end());
  for (const Present& have : *present) {
    if (wanted.erase(have.prefix) > 0) continue;
    // An IPv6 link-local address stays even when it is not in the list.
    if (have.prefix.addr().IsLinkLocalUnicast() && have.prefix.addr().Is6()) continue;
    if (int rc = rtnl_addr_delete(sock->get(), have.object.get(), 0); rc < 0) {
      return Fail(write_detail::NlError("cannot remove address " + have.prefix.ToString(), rc));
    }
  }
  for (const netaddr::Prefix& prefix : wanted) {
    if (auto status = AddAddress(sock->get(), ifindex, prefix); !status) return status;
  }
  // This loops over `prefixes`, not the remainder, so IPv4 addresses that were already present get
  // their route added again too. Single addresses need no prefix route.
  for (const netaddr::Prefix& prefix : prefixes) {
    if (!prefix.addr().Is4() || prefix.IsSingleIP()) continue;
    if (auto status = AddRoute(ifindex, prefix); !status) return status;
  }
  return Ok();
}

// Unlike ReplaceAddresses, this removes every address, IPv6 link-local included. It stops at the
// first deletion that fails.
Status FlushAddresses(std::uint32_t ifindex) {
  auto sock = write_detail::OpenRouteSocket();
  if (!sock) return std::unexpected(sock.error());
  auto present = ListAddresses(sock->get(), ifindex);
  if (!present) return std::unexpected(present.error());
  for (const Present& have : *present) {
    if (int rc = rtnl_addr_delete(sock->get(), have.object.get(), 0); rc < 0) {
      return Fail(write_detail::NlError("cannot remove address " + have.prefix.ToString(), rc));
    }
  }
  return Ok();
}

}  // namespace ostrevane::platform::netconfig
