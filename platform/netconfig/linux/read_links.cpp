// Links from an rtnetlink dump, with their type from sysfs and their permanent hardware address
// from ethtool.

#include <linux/ethtool.h>
#include <linux/if_arp.h>
#include <linux/sockios.h>
#include <netlink/route/link.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <string_view>

#include "platform/base/unique_fd.h"
#include "platform/netconfig/linux/read_links.h"
#include "platform/netconfig/linux/read_netlink.h"
#include "platform/netconfig/read.h"

namespace ostrevane::platform::netconfig {

namespace {

namespace fs = std::filesystem;

// Link kinds that encapsulate traffic for another network: never a physical network.
constexpr std::array<std::string_view, 18> kTunnelKinds = {
    "tun", "wireguard", "gre",  "gretap", "erspan", "ip6gre", "ip6gretap", "ip6erspan", "ipip",
    "ip6tnl", "sit",    "vti",  "vti6",   "xfrm",   "geneve", "vxlan",     "bareudp",   "amt"};

bool IsTunnelArpType(unsigned type) {
  switch (type) {
    case ARPHRD_NONE:
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case ARPHRD_IP6GRE:
      return true;
    default:
      return false;
  }
}

bool IsWwan(const fs::path& link_dir) {
  std::ifstream uevent(link_dir / "uevent");
  std::string line;
  while (std::getline(uevent, line)) {
    if (line == "DEVTYPE=wwan") return true;
  }
  return false;
}

std::vector<uint8_t> PermanentAddress(const std::string& name) {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd || name.size() >= IFNAMSIZ) return {};
  // ethtool_perm_addr ends in a flexible array: the address follows the header in one buffer.
  alignas(ethtool_perm_addr) uint8_t buffer[sizeof(ethtool_perm_addr) + MAX_ADDR_LEN] = {};
  auto* request = reinterpret_cast<ethtool_perm_addr*>(buffer);
  request->cmd = ETHTOOL_GPERMADDR;
  request->size = MAX_ADDR_LEN;
  ifreq ifr{};
  std::memcpy(ifr.ifr_name, name.c_str(), name.size());
  ifr.ifr_data = reinterpret_cast<char*>(buffer);
  if (::ioctl(fd.get(), SIOCETHTOOL, &ifr) != 0) return {};
  const uint8_t* data = buffer + sizeof(ethtool_perm_addr);
  std::vector<uint8_t> out(data, data + std::min<unsigned>(request->size, MAX_ADDR_LEN));
  bool all_zero = std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; });
  return all_zero ? std::vector<uint8_t>{} : out;
}

std::vector<uint8_t> CurrentAddress(rtnl_link* link) {
  nl_addr* address = rtnl_link_get_addr(link);
  if (address == nullptr) return {};
  const auto* bytes = static_cast<const uint8_t*>(nl_addr_get_binary_addr(address));
  return std::vector<uint8_t>(bytes, bytes + nl_addr_get_len(address));
}

bool IsUp(rtnl_link* link) {
  uint8_t state = rtnl_link_get_operstate(link);
  unsigned flags = rtnl_link_get_flags(link);
  if (state == IF_OPER_UP) return true;
  return state == IF_OPER_UNKNOWN && (flags & IFF_UP) != 0 && (flags & IFF_LOWER_UP) != 0;
}

LinkInfo Describe(rtnl_link* link, const fs::path& sysfs_root) {
  LinkInfo info;
  info.index = static_cast<uint32_t>(rtnl_link_get_ifindex(link));
  if (const char* name = rtnl_link_get_name(link)) info.name = name;
  if (const char* alias = rtnl_link_get_ifalias(link)) info.alias = alias;
  if (const char* kind = rtnl_link_get_type(link)) info.kind = kind;
  unsigned arp_type = rtnl_link_get_arptype(link);
  info.up = IsUp(link);
  const detail::LinkClass link_class = detail::ClassifyLink(info.name, info.kind, arp_type, sysfs_root);
  info.tunnel = link_class.tunnel;
  info.type = link_class.type;
  info.hardware_address = PermanentAddress(info.name);
  if (info.hardware_address.empty()) info.hardware_address = CurrentAddress(link);
  return info;
}

struct Dump {
  const fs::path& sysfs_root;
  std::vector<LinkInfo> links;
};

void AppendLink(nl_object* object, void* out) {
  auto* dump = static_cast<Dump*>(out);
  dump->links.push_back(Describe(reinterpret_cast<rtnl_link*>(object), dump->sysfs_root));
}

}  // namespace

namespace detail {

LinkClass ClassifyLink(const std::string& name, const std::string& kind, unsigned arp_type,
                       const fs::path& sysfs_root) {
  // sysfs shows the links of the network namespace it was mounted in; a link it does not show
  // reads as plain Ethernet.
  const fs::path dir = sysfs_root / "class" / "net" / name;
  // A modem in raw-IP mode (qmi_wwan, MHI, iosm) has no link-layer header either, like a tunnel
  // device, yet it is the machine's own network; its kind, not its framing, tells it apart.
  const bool wwan = IsWwan(dir);
  LinkClass out;
  out.tunnel = (!wwan && IsTunnelArpType(arp_type)) ||
               std::find(kTunnelKinds.begin(), kTunnelKinds.end(), kind) != kTunnelKinds.end();
  std::error_code ec;
  if (wwan) {
    out.type = InterfaceType::kMobile;
  } else if (arp_type == ARPHRD_ETHER) {
    const bool wireless = fs::exists(dir / "wireless", ec) || fs::exists(dir / "phy80211", ec);
    out.type = wireless ? InterfaceType::kWifi : InterfaceType::kEthernet;
  }
  return out;
}

}  // namespace detail

Result<std::vector<LinkInfo>> ReadLinks(const fs::path& sysfs_root) {
  auto socket = detail::ConnectRoute();
  if (!socket) return Fail(std::move(socket.error()));
  nl_cache* raw = nullptr;
  int err = rtnl_link_alloc_cache(socket->get(), AF_UNSPEC, &raw);
  if (err < 0) return Fail(Error("link dump failed: " + std::string(nl_geterror(err))));
  detail::CachePtr cache(raw);
  Dump dump{sysfs_root, {}};
  nl_cache_foreach(cache.get(), AppendLink, &dump);
  return std::move(dump.links);
}

}  // namespace ostrevane::platform::netconfig
