// The adapter is a non-persistent TUN device (/dev/net/tun, IFF_TUN | IFF_NO_PI): the kernel
// removes it, with its addresses and routes, when its last descriptor closes. The adapter keeps
// one descriptor for itself; each session works on a duplicate, so ending a session leaves the
// interface in place. The tunnel type and GUID have no Linux meaning and are kept as the
// interface alias, where tools show them.

#include <fcntl.h>
#include <net/if.h>
#include <linux/if_tun.h>
#include <netlink/netlink.h>
#include <netlink/route/link.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/base/unique_fd.h"
#include "platform/tun/adapter.h"

namespace ostrevane::platform::tun {

namespace {

// A ring of Wintun's size holds packets of about this many bytes on average.
constexpr std::uint32_t kBytesPerQueuedPacket = 2048;

class TunSession final : public Session {
 public:
  explicit TunSession(UniqueFd fd) : fd_(std::move(fd)) {}

  Result<std::size_t> Receive(std::span<std::byte> buffer) override {
    ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
    if (n < 0) return FailErrno("tun read failed");
    return static_cast<std::size_t>(n);
  }

  int ReadWaitFd() const override { return fd_.get(); }

  Status Send(std::span<const std::byte> packet) override {
    ssize_t n = ::write(fd_.get(), packet.data(), packet.size());
    if (n < 0) return FailErrno("tun write failed");
    return Ok();
  }

 private:
  UniqueFd fd_;
};

class TunAdapter final : public Adapter {
 public:
  TunAdapter(UniqueFd fd, std::string name, std::uint64_t index)
      : fd_(std::move(fd)), name_(std::move(name)), index_(index) {}

  std::uint64_t Luid() const override { return index_; }
  const std::string& Name() const override { return name_; }

  Result<std::unique_ptr<Session>> StartSession(std::uint32_t ring_capacity) override {
    if (auto status = SetQueueLength(ring_capacity); !status) return std::unexpected(status.error());
    UniqueFd fd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (!fd) return FailErrno("cannot start tun session");
    return std::make_unique<TunSession>(std::move(fd));
  }

 private:
  Status SetQueueLength(std::uint32_t ring_capacity) const;

  UniqueFd fd_;
  std::string name_;
  std::uint64_t index_;
};

struct LinkChange {
  std::uint64_t index;
  const char* alias = nullptr;
  std::uint32_t txqlen = 0;
};

// One RTM_NEWLINK change on the interface through a netlink socket of the calling thread's
// namespace.
Status ChangeLink(const LinkChange& change) {
  std::unique_ptr<nl_sock, decltype(&nl_socket_free)> sock(nl_socket_alloc(), nl_socket_free);
  if (!sock || nl_connect(sock.get(), NETLINK_ROUTE) < 0) return Fail("cannot open route netlink");
  std::unique_ptr<rtnl_link, decltype(&rtnl_link_put)> orig(rtnl_link_alloc(), rtnl_link_put);
  std::unique_ptr<rtnl_link, decltype(&rtnl_link_put)> want(rtnl_link_alloc(), rtnl_link_put);
  if (!orig || !want) return Fail("out of memory");
  rtnl_link_set_ifindex(orig.get(), static_cast<int>(change.index));
  if (change.alias) rtnl_link_set_ifalias(want.get(), change.alias);
  if (change.txqlen) rtnl_link_set_txqlen(want.get(), change.txqlen);
  int rc = rtnl_link_change(sock.get(), orig.get(), want.get(), 0);
  if (rc < 0) return Fail(Error(std::string("cannot change tun link: ") + nl_geterror(rc)));
  return Ok();
}

Status TunAdapter::SetQueueLength(std::uint32_t ring_capacity) const {
  std::uint32_t packets = std::max<std::uint32_t>(ring_capacity / kBytesPerQueuedPacket, 1);
  return ChangeLink({.index = index_, .txqlen = packets});
}

}  // namespace

Result<std::unique_ptr<Adapter>> CreateAdapter(const AdapterSpec& spec) {
  if (spec.name.empty() || spec.name.size() >= IFNAMSIZ) return Fail("invalid adapter name");
  UniqueFd fd(::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return FailErrno("cannot open /dev/net/tun");
  // Refuse to attach to an existing device of the same name: TUNSETIFF would reuse a persistent one.
  if (::if_nametoindex(spec.name.c_str()) != 0) return FailErrno("adapter already exists", EEXIST);
  ifreq req {};
  req.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::memcpy(req.ifr_name, spec.name.data(), spec.name.size());
  if (::ioctl(fd.get(), TUNSETIFF, &req) != 0) return FailErrno("cannot create tun adapter");
  unsigned index = ::if_nametoindex(req.ifr_name);
  if (index == 0) return FailErrno("cannot find tun adapter");
  std::string alias = spec.tunnel_type + " " + spec.guid;
  if (auto status = ChangeLink({.index = index, .alias = alias.c_str()}); !status) {
    return std::unexpected(status.error());
  }
  return std::make_unique<TunAdapter>(std::move(fd), std::string(req.ifr_name), index);
}

}  // namespace ostrevane::platform::tun
