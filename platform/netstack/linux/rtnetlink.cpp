/*
 * Builds rtnetlink requests byte by byte and sends each on one bound NETLINK_ROUTE socket. Every
 * message asks for an acknowledgement and carries a fresh sequence number from seq_. request then
 * blocks until the reply with that number arrives. The error code in that reply becomes the call's
 * status.
 */
#include "platform/netstack/linux/rtnetlink.h"

#include <linux/fib_rules.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace ostrevane::platform::netstack {
namespace {

// A request under construction: the netlink header, the family header, then attributes.
class Message {
 public:
  // The buffer starts as a zeroed netlink header. Family must be called before any Attr, since it
  // resizes the buffer to header plus family struct and would cut off attributes already added.
  Message(std::uint16_t type, std::uint16_t flags) : bytes_(NLMSG_HDRLEN, 0) {
    header()->nlmsg_type = type;
    header()->nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | NLM_F_ACK | flags);
  }
  template <typename T>
  T* Family() {
    bytes_.resize(NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(T)), 0);
    return reinterpret_cast<T*>(bytes_.data() + NLMSG_HDRLEN);
  }
  void Attr(std::uint16_t type, const void* data, std::size_t size) {
    std::size_t at = bytes_.size();
    // rta_len counts header and data without padding, while the buffer grows by the aligned
    // length. For example, 4 data bytes give a length of 8, and 6 data bytes give a length of 10
    // padded to 12.
    bytes_.resize(at + RTA_ALIGN(RTA_LENGTH(size)), 0);
    auto* rta = reinterpret_cast<rtattr*>(bytes_.data() + at);
    rta->rta_type = type;
    rta->rta_len = static_cast<std::uint16_t>(RTA_LENGTH(size));
    std::memcpy(RTA_DATA(rta), data, size);
  }
  void Attr32(std::uint16_t type, std::uint32_t value) { Attr(type, &value, sizeof value); }
  void AttrAddr(std::uint16_t type, const netaddr::Addr& addr) {
    auto bytes = addr.As16();
    if (addr.Is4()) {
      // The IPv4 address sits in the last four of the 16 bytes As16 returns.
      Attr(type, bytes.data() + 12, 4);
    } else {
      Attr(type, bytes.data(), 16);
    }
  }
  std::vector<std::uint8_t> Finish(std::uint32_t seq) {
    header()->nlmsg_len = static_cast<std::uint32_t>(bytes_.size());
    header()->nlmsg_seq = seq;
    // The bytes are moved out, so a Message is finished only once.
    return std::move(bytes_);
  }
  // Appends another message's attributes as one nested attribute.
  void Nested(std::uint16_t type, const std::vector<std::uint8_t>& inner) { Attr(type, inner.data(), inner.size()); }

 private:
  nlmsghdr* header() { return reinterpret_cast<nlmsghdr*>(bytes_.data()); }
  std::vector<std::uint8_t> bytes_;
};

unsigned char familyOf(const netaddr::Addr& addr) { return addr.Is4() ? AF_INET : AF_INET6; }

// Builds the payload of the nested RTA_METRICS attribute. It sets the route MTU and sets the
// RTAX_MTU bit in the RTAX_LOCK mask, which locks that MTU against path MTU updates.
std::vector<std::uint8_t> metricsMtu(std::uint32_t mtu) {
  std::vector<std::uint8_t> out;
  auto add = [&](std::uint16_t type, std::uint32_t value) {
    std::size_t at = out.size();
    out.resize(at + RTA_ALIGN(RTA_LENGTH(sizeof value)), 0);
    auto* rta = reinterpret_cast<rtattr*>(out.data() + at);
    rta->rta_type = type;
    rta->rta_len = RTA_LENGTH(sizeof value);
    std::memcpy(RTA_DATA(rta), &value, sizeof value);
  };
  add(RTAX_MTU, mtu);
  add(RTAX_LOCK, 1u << RTAX_MTU);
  return out;
}

}  // namespace

Result<RouteNetlink> RouteNetlink::Open() {
  UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd) return FailErrno("netlink socket");
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  // An all-zero local address lets the kernel assign the socket's port id.
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return FailErrno("netlink bind");
  return RouteNetlink(std::move(fd));
}

Status RouteNetlink::request(std::vector<std::uint8_t> message) {
  if (::send(fd_.get(), message.data(), message.size(), 0) < 0) return FailErrno("netlink send");
  // The sequence number is read back from the finished message so the reply can be matched.
  std::uint32_t seq = reinterpret_cast<nlmsghdr*>(message.data())->nlmsg_seq;
  alignas(nlmsghdr) std::uint8_t buf[8192];
  for (;;) {
    ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno("netlink receive");
    }
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      // Replies with another sequence number, and anything but an error message, are skipped.
      if (h->nlmsg_seq != seq || h->nlmsg_type != NLMSG_ERROR) continue;
      // The kernel reports a negative errno, and 0 as a plain acknowledgement.
      int err = -reinterpret_cast<nlmsgerr*>(NLMSG_DATA(h))->error;
      if (err != 0) return FailErrno("netlink request", err);
      return Ok();
    }
  }
}

Status RouteNetlink::SetLink(int ifindex, std::optional<std::uint32_t> mtu, std::optional<std::uint32_t> queue,
                             bool up) {
  Message m(RTM_NEWLINK, 0);
  auto* info = m.Family<ifinfomsg>();
  info->ifi_family = AF_UNSPEC;
  info->ifi_index = ifindex;
  info->ifi_flags = up ? IFF_UP : 0;
  // Only the up flag is changed; other interface flags stay as they are.
  info->ifi_change = IFF_UP;
  if (mtu) m.Attr32(IFLA_MTU, *mtu);
  if (queue) m.Attr32(IFLA_TXQLEN, *queue);
  return request(m.Finish(++seq_));
}

Status RouteNetlink::AddAddress(int ifindex, const netaddr::Prefix& prefix) {
  // NLM_F_EXCL makes adding an address that already exists fail instead of replacing it.
  Message m(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL);
  auto* info = m.Family<ifaddrmsg>();
  info->ifa_family = familyOf(prefix.addr());
  info->ifa_prefixlen = static_cast<unsigned char>(prefix.bits());
  info->ifa_flags = IFA_F_NODAD;
  info->ifa_scope = RT_SCOPE_UNIVERSE;
  info->ifa_index = static_cast<unsigned>(ifindex);
  m.AttrAddr(IFA_LOCAL, prefix.addr());
  m.AttrAddr(IFA_ADDRESS, prefix.addr());
  // The attribute repeats IFA_F_NODAD because the header's flags field is only 8 bits wide.
  m.Attr32(IFA_FLAGS, IFA_F_NODAD);
  return request(m.Finish(++seq_));
}

Status RouteNetlink::AddRoute(const Route& route) {
  Message m(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL);
  auto* info = m.Family<rtmsg>();
  const netaddr::Addr& dst = route.destination.addr();
  info->rtm_family = familyOf(dst);
  info->rtm_dst_len = static_cast<unsigned char>(route.destination.bits());
  info->rtm_table = route.table;
  info->rtm_protocol = RTPROT_STATIC;
  info->rtm_type = route.local ? RTN_LOCAL : RTN_UNICAST;
  // Local routes are host scope. Other routes are link scope for IPv4 and universe scope for IPv6.
  info->rtm_scope = route.local ? RT_SCOPE_HOST : (dst.Is4() ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE);
  // A zero-bit prefix is a default route and carries no destination.
  if (route.destination.bits() > 0) m.AttrAddr(RTA_DST, dst);
  m.Attr32(RTA_OIF, static_cast<std::uint32_t>(route.ifindex));
  if (route.locked_mtu) m.Nested(RTA_METRICS, metricsMtu(*route.locked_mtu));
  return request(m.Finish(++seq_));
}

Status RouteNetlink::AddFwmarkRule(int family, std::uint32_t mark, std::uint8_t table, std::uint32_t priority) {
  Message m(RTM_NEWRULE, NLM_F_CREATE | NLM_F_EXCL);
  auto* info = m.Family<fib_rule_hdr>();
  info->family = static_cast<std::uint8_t>(family);
  info->table = table;
  info->action = FR_ACT_TO_TBL;
  m.Attr32(FRA_FWMARK, mark);
  m.Attr32(FRA_PRIORITY, priority);
  // The table is also sent as FRA_TABLE. The header's field is only 8 bits wide, the same width as
  // the table parameter.
  m.Attr32(FRA_TABLE, table);
  return request(m.Finish(++seq_));
}

}  // namespace ostrevane::platform::netstack
