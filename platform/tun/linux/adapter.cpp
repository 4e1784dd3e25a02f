// The adapter is a non-persistent TUN device (/dev/net/tun, IFF_TUN | IFF_NO_PI | IFF_VNET_HDR,
// with the checksum and segmentation offloads the kernel has): the kernel removes it, with its
// addresses and routes, when its last descriptor closes. The adapter keeps
// one descriptor for itself; each session works on a duplicate, so ending a session leaves the
// interface in place. The tunnel type and GUID have no Linux meaning and are kept as the
// interface alias, where tools show them.

#include <fcntl.h>
#include <net/if.h>
#include <linux/if_tun.h>
#include <netlink/netlink.h>
#include <netlink/route/link.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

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
    if (waiting_count_.load(std::memory_order_acquire) > 0) {
      if (auto n = popWaiting(buffer)) return *n;
    }
    thread_local std::vector<std::uint8_t> frame(offload::kMaxFrame);
    ssize_t n = ::read(fd_.get(), frame.data(), frame.size());
    if (n < 0) return FailErrno("tun read failed");
    auto header = offload::ReadHeader(std::span(frame).first(static_cast<std::size_t>(n)));
    if (!header) return 0;  // no packet behind the header: like an empty one
    auto packet = std::span<const std::uint8_t>(frame).subspan(offload::kVirtioHeaderSize,
                                                               static_cast<std::size_t>(n) - offload::kVirtioHeaderSize);
    if (*header == offload::VirtioHeader{}) return copyOut(packet, buffer);
    thread_local offload::Segments segments;
    auto count = segments.Cut(*header, packet);
    if (!count) return 0;  // a frame that does not cut is dropped like a corrupt packet
    if (*count > 1) {
      std::lock_guard lock(mu_);
      for (std::size_t i = 1; i < *count; ++i) waiting_.emplace_back(segments.Packet(i).begin(), segments.Packet(i).end());
      waiting_count_.fetch_add(*count - 1, std::memory_order_release);
    }
    return copyOut(segments.Packet(0), buffer);
  }

  int ReadWaitFd() const override { return fd_.get(); }

  Status Send(std::span<const std::byte> packet) override {
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size());
    return SendFrame({}, bytes);
  }

  Result<std::size_t> ReceiveFrame(std::span<std::uint8_t> frame) override {
    if (frame.size() < offload::kMaxFrame) return Fail("short buffer");
    if (waiting_count_.load(std::memory_order_acquire) > 0) {
      offload::WriteHeader({}, frame.first<offload::kVirtioHeaderSize>());
      if (auto n = popWaiting(std::as_writable_bytes(frame.subspan(offload::kVirtioHeaderSize)))) {
        return offload::kVirtioHeaderSize + *n;
      }
    }
    ssize_t n = ::read(fd_.get(), frame.data(), frame.size());
    if (n < 0) return FailErrno("tun read failed");
    return static_cast<std::size_t>(n);
  }

  Status SendFrame(const offload::VirtioHeader& header, std::span<const std::uint8_t> packet) override {
    std::array<std::uint8_t, offload::kVirtioHeaderSize> head;
    offload::WriteHeader(header, head);
    iovec iov[2] = {{head.data(), head.size()}, {const_cast<std::uint8_t*>(packet.data()), packet.size()}};
    if (::writev(fd_.get(), iov, 2) < 0) return FailErrno("tun write failed");
    return Ok();
  }

 private:
  static std::size_t copyOut(std::span<const std::uint8_t> packet, std::span<std::byte> buffer) {
    std::size_t n = std::min(packet.size(), buffer.size());
    if (n > 0) std::memcpy(buffer.data(), packet.data(), n);
    return n;
  }

  std::optional<std::size_t> popWaiting(std::span<std::byte> buffer) {
    std::lock_guard lock(mu_);
    if (waiting_.empty()) return std::nullopt;
    std::vector<std::uint8_t> packet = std::move(waiting_.front());
    waiting_.pop_front();
    waiting_count_.fetch_sub(1, std::memory_order_release);
    return copyOut(packet, buffer);
  }

  UniqueFd fd_;
  // Packets cut from a frame that Receive returned the first of; they come out before the next
  // read. The count lets the plain path skip the lock while nothing waits.
  std::mutex mu_;
  std::deque<std::vector<std::uint8_t>> waiting_;  // guarded by mu_
  std::atomic<std::size_t> waiting_count_{0};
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
  req.ifr_flags = IFF_TUN | IFF_NO_PI | IFF_VNET_HDR;
  std::memcpy(req.ifr_name, spec.name.data(), spec.name.size());
  if (::ioctl(fd.get(), TUNSETIFF, &req) != 0) return FailErrno("cannot create tun adapter");
  if (auto offloads = offload::EnableOffloads(fd.get()); !offloads) return std::unexpected(offloads.error());
  unsigned index = ::if_nametoindex(req.ifr_name);
  if (index == 0) return FailErrno("cannot find tun adapter");
  std::string alias = spec.tunnel_type + " " + spec.guid;
  if (auto status = ChangeLink({.index = index, .alias = alias.c_str()}); !status) {
    return std::unexpected(status.error());
  }
  return std::make_unique<TunAdapter>(std::move(fd), std::string(req.ifr_name), index);
}

}  // namespace ostrevane::platform::tun
