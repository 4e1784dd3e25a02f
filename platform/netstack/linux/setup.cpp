/*
 * Turns the calling thread's network namespace into a stack in two calls. SetUpLink writes the net
 * sysctls, brings lo up, and creates the TUN link stack0 with its MTU, queue length, addresses and
 * default routes. It returns the TUN descriptor, the link's index and whether IPv6 is present.
 * SetUpTransparent takes that result and adds loopback listeners on kernel-chosen ports, fwmark
 * rules with local routes in table 100, and nftables tproxy rules naming stack0. A failing step
 * returns its error and leaves the earlier steps in place.
 */
#include "platform/netstack/linux/setup.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <nftables/libnftables.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/netstack/linux/rtnetlink.h"
#include "platform/offload/offload.h"

namespace ostrevane::platform::netstack {
namespace {

// Also spelled out inside the nftables rules built by tproxyRules; a new name must change both.
constexpr char kLinkName[] = "stack0";
// Up to 4 MB: the outbound stack's flows cross the tunnel to servers tens of milliseconds away,
// and a 256 KB ceiling bounds a flow's window to some tens of Mbit/s at such a round trip.
constexpr char kTCPBuffers[] = "4096 131072 4194304";
// The mark the tproxy rules set and the fwmark rule matches, which sends redirected packets to
// kLocalTable.
constexpr std::uint32_t kMark = 1;
// This table holds only the local default routes on lo, looked up at kRulePriority for marked
// packets, so a redirected packet for any address is delivered on this host.
constexpr std::uint8_t kLocalTable = 100;
constexpr std::uint32_t kRulePriority = 100;
constexpr int kListenBacklog = 1024;
// Smallest MTU IPv6 allows; it decides both whether offloads are turned on and how far the link
// MTU is raised.
constexpr int kMinIPv6MTU = 1280;

// Writes one value under /proc/sys/net; a short write counts as failure, and UniqueFd closes the
// descriptor on every path.
Status writeSysctl(const std::string& name, const char* value) {
  std::string path = "/proc/sys/net/" + name;
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd) return FailErrno("sysctl " + name);
  std::size_t length = std::strlen(value);
  if (::write(fd.get(), value, length) != static_cast<ssize_t>(length)) return FailErrno("sysctl " + name);
  return Ok();
}

Status writeSysctls(bool ipv6) {
  struct Setting {
    const char* name;
    const char* value;
    bool ipv6;
  };
  // The buffer triples are minimum, default and maximum in bytes. Entries flagged ipv6 are skipped
  // when the namespace has no IPv6.
  static constexpr Setting kSettings[] = {
      {"ipv4/tcp_rmem", kTCPBuffers, false},
      {"ipv4/tcp_wmem", kTCPBuffers, false},
      {"ipv4/tcp_syncookies", "0", false},
      {"ipv4/conf/all/rp_filter", "0", false},
      {"ipv4/conf/default/rp_filter", "0", false},
      {"ipv6/conf/all/accept_dad", "0", true},
      {"ipv6/conf/default/accept_dad", "0", true},
      {"ipv6/conf/default/dad_transmits", "0", true},
      {"ipv6/conf/default/router_solicitations", "0", true},
      {"ipv6/conf/default/accept_ra", "0", true},
      {"ipv6/conf/default/addr_gen_mode", "1", true},
  };
  // Stops at the first failure, and settings already written stay. These run before stack0 exists,
  // so the conf/default values apply to it when it is created.
  for (const Setting& s : kSettings) {
    if (s.ipv6 && !ipv6) continue;
    if (auto ok = writeSysctl(s.name, s.value); !ok) return ok;
  }
  return Ok();
}

// Every frame on the link carries a virtio-net header. With offloads the kernel hands out 64 KB
// GSO frames; below the IPv6 minimum MTU segments would be so small that a frame cuts into more
// packets than a reader has room for, so the kernel segments there itself.
Result<UniqueFd> openTun(int mtu) {
  UniqueFd fd(::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return FailErrno("open /dev/net/tun");
  ifreq request{};
  // Copies at most IFNAMSIZ-1 bytes, so the zeroed ifreq keeps its terminating null.
  std::strncpy(request.ifr_name, kLinkName, IFNAMSIZ - 1);
  request.ifr_flags = IFF_TUN | IFF_NO_PI | IFF_VNET_HDR;
  if (::ioctl(fd.get(), TUNSETIFF, &request) != 0) return FailErrno("create TUN");
  // With mtu 1200 offloads stay off; with 1280 or more they are turned on.
  if (mtu >= kMinIPv6MTU) {
    if (auto offloads = offload::EnableOffloads(fd.get()); !offloads) return std::unexpected(offloads.error());
  }
  return fd;
}

// Adds default routes through stack0. With IPv6 and mtu 1000, SetUpLink gives the link 1280 and
// this locks the IPv4 route to 1000. Without IPv6 the link itself has 1000 and no lock is set. The
// ::/0 route is added only with IPv6.
Status addRoutes(RouteNetlink& nl, const LinkSetup& link, int mtu) {
  RouteNetlink::Route v4{.destination = *netaddr::Prefix::From(netaddr::Addr::V4Unspecified(), 0),
                         .ifindex = link.ifindex};
  // The link carries at least the IPv6 minimum; IPv4 keeps to the smaller MTU through its route.
  if (link.ipv6 && mtu < kMinIPv6MTU) v4.locked_mtu = static_cast<std::uint32_t>(mtu);
  if (auto ok = nl.AddRoute(v4); !ok) return ok;
  if (!link.ipv6) return Ok();
  return nl.AddRoute({.destination = *netaddr::Prefix::From(netaddr::Addr::V6Unspecified(), 0),
                      .ifindex = link.ifindex});
}

// Reads back the port the kernel chose when the socket was bound to port 0.
Result<std::uint16_t> boundPort(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return FailErrno("getsockname");
  auto address = netaddr::AddrPort::FromSockaddr(reinterpret_cast<sockaddr*>(&storage), length);
  if (!address) return std::unexpected(address.error());
  return address->port();
}

// A transparent listener on the loopback address at an ephemeral port; tproxy later redirects
// flows of any destination to it.
Result<UniqueFd> listenTransparent(const netaddr::Addr& loopback) {
  auto fd = MakeSocket(loopback.Is4() ? AF_INET : AF_INET6, SOCK_STREAM, true);
  if (!fd) return fd;
  auto address = netaddr::AddrPort(loopback, 0).ToSockaddr();
  if (!address) return std::unexpected(address.error());
  if (::bind(fd->get(), address->get(), address->length) != 0) return FailErrno("bind listener");
  if (::listen(fd->get(), kListenBacklog) != 0) return FailErrno("listen");
  return fd;
}

// The prerouting chain at mangle priority redirects TCP and UDP from stack0 to the listener ports
// and sets the mark the fwmark rule routes on. Without port6 no IPv6 redirect rule is written.
std::string tproxyRules(std::uint16_t port4, std::optional<std::uint16_t> port6) {
  std::string p4 = std::to_string(port4);
  std::string rules =
      "table inet stack {\n"
      " chain prerouting {\n"
      "  type filter hook prerouting priority mangle; policy accept;\n"
      "  iifname \"stack0\" meta l4proto { tcp, udp } tproxy ip to 127.0.0.1:" + p4 + " meta mark set 1 accept\n";
  if (port6) {
    rules += "  iifname \"stack0\" meta l4proto { tcp, udp } tproxy ip6 to [::1]:" + std::to_string(*port6) +
             " meta mark set 1 accept\n";
  }
  // What no socket takes (a datagram of a flow without endpoint, anything but TCP and UDP) ends
  // here without an answer.
  rules += "  iifname \"stack0\" drop\n }\n}\n";
  return rules;
}

// Runs the rule text through a fresh libnftables context, with output and errors buffered instead
// of printed.
Status loadRules(const std::string& rules) {
  nft_ctx* nft = nft_ctx_new(NFT_CTX_DEFAULT);
  if (nft == nullptr) return Fail("nftables context");
  nft_ctx_buffer_output(nft);
  nft_ctx_buffer_error(nft);
  int rc = nft_run_cmd_from_buffer(nft, rules.c_str());
  // The error text is copied before the context is freed, since the buffer belongs to it; only its
  // first line goes into the error.
  std::string error = nft_ctx_get_error_buffer(nft);
  nft_ctx_free(nft);
  if (rc != 0) return Fail("nftables: " + error.substr(0, error.find('\n')));
  return Ok();
}

}  // namespace

// Transparent sockets may bind to addresses not on this host, which the listeners and the UDP
// endpoint sockets need; SO_REUSEADDR is set only for them.
Result<UniqueFd> MakeSocket(int family, int type, bool transparent) {
  UniqueFd fd(::socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return FailErrno("socket");
  int one = 1;
  if (transparent) {
    int level = family == AF_INET ? SOL_IP : SOL_IPV6;
    int option = family == AF_INET ? IP_TRANSPARENT : IPV6_TRANSPARENT;
    if (::setsockopt(fd.get(), level, option, &one, sizeof one) != 0) return FailErrno("transparent socket");
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return FailErrno("reuse address");
  }
  // Every IPv6 socket is made IPv6-only, so IPv4 flows never land on an IPv6 socket.
  if (family == AF_INET6 && ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0) {
    return FailErrno("IPv6 only");
  }
  return fd;
}

Result<LinkSetup> SetUpLink(const Options& options) {
  LinkSetup link;
  link.ipv6 = ::access("/proc/sys/net/ipv6/conf/default", F_OK) == 0;
  if (auto ok = writeSysctls(link.ipv6); !ok) return std::unexpected(ok.error());
  auto nl = RouteNetlink::Open();
  if (!nl) return std::unexpected(nl.error());
  if (auto ok = nl->SetLink(static_cast<int>(::if_nametoindex("lo")), std::nullopt, std::nullopt, true); !ok) {
    return std::unexpected(ok.error().Wrap("loopback up"));
  }
  auto tun = openTun(options.mtu);
  if (!tun) return std::unexpected(tun.error());
  link.tun = std::move(*tun);
  link.ifindex = static_cast<int>(::if_nametoindex(kLinkName));
  // With IPv6 the link gets at least 1280, so mtu 1000 becomes 1280 here, while the unchanged
  // options.mtu still goes to openTun and addRoutes.
  int link_mtu = link.ipv6 ? std::max(options.mtu, kMinIPv6MTU) : options.mtu;
  if (auto ok = nl->SetLink(link.ifindex, static_cast<std::uint32_t>(link_mtu), options.queue_packets, true); !ok) {
    return std::unexpected(ok.error().Wrap("link up"));
  }
  for (const netaddr::Addr& addr : options.addresses) {
    if (addr.Is6() && !link.ipv6) return Fail("IPv6 unavailable");
    // Each address is stripped of its zone and given its full length: /32 for IPv4, /128 for IPv6.
    auto prefix = netaddr::Prefix::From(addr.WithZone(""), addr.BitLen());
    if (!prefix) return std::unexpected(prefix.error());
    if (auto ok = nl->AddAddress(link.ifindex, *prefix); !ok) return std::unexpected(ok.error().Wrap("address"));
  }
  if (auto ok = addRoutes(*nl, link, options.mtu); !ok) return std::unexpected(ok.error().Wrap("route"));
  return link;
}

Result<Listeners> SetUpTransparent(const LinkSetup& link) {
  // For each family the order is the listener, its port, the fwmark rule, then the local default
  // route on lo in table 100. The nftables rules load last, once every port they name exists.
  auto nl = RouteNetlink::Open();
  if (!nl) return std::unexpected(nl.error());
  int lo = static_cast<int>(::if_nametoindex("lo"));
  Listeners listeners;
  auto v4 = listenTransparent(netaddr::Addr::V4(127, 0, 0, 1));
  if (!v4) return std::unexpected(v4.error());
  listeners.v4 = std::move(*v4);
  auto port4 = boundPort(listeners.v4.get());
  if (!port4) return std::unexpected(port4.error());
  if (auto ok = nl->AddFwmarkRule(AF_INET, kMark, kLocalTable, kRulePriority); !ok) return std::unexpected(ok.error());
  if (auto ok = nl->AddRoute({.destination = *netaddr::Prefix::From(netaddr::Addr::V4Unspecified(), 0),
                              .ifindex = lo, .table = kLocalTable, .local = true});
      !ok) {
    return std::unexpected(ok.error());
  }
  std::optional<std::uint16_t> port6;
  if (link.ipv6) {
    std::array<std::uint8_t, 16> loopback{};
    loopback[15] = 1;
    auto v6 = listenTransparent(netaddr::Addr::V6(loopback));
    if (!v6) return std::unexpected(v6.error());
    listeners.v6 = std::move(*v6);
    auto port = boundPort(listeners.v6.get());
    if (!port) return std::unexpected(port.error());
    port6 = *port;
    if (auto ok = nl->AddFwmarkRule(AF_INET6, kMark, kLocalTable, kRulePriority); !ok) {
      return std::unexpected(ok.error());
    }
    if (auto ok = nl->AddRoute({.destination = *netaddr::Prefix::From(netaddr::Addr::V6Unspecified(), 0),
                                .ifindex = lo, .table = kLocalTable, .local = true});
        !ok) {
      return std::unexpected(ok.error());
    }
  }
  if (auto ok = loadRules(tproxyRules(*port4, port6)); !ok) return std::unexpected(ok.error());
  return listeners;
}

}  // namespace ostrevane::platform::netstack
