#include "platform/awg/linux/tun_device.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ostrevane::platform::awg {

Result<std::shared_ptr<TunDevice>> TunDevice::Create(const std::string& name, int mtu) {
  if (name.empty() || name.size() >= IFNAMSIZ) return Fail("invalid interface name");
  UniqueFd fd(::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return FailErrno("open /dev/net/tun");
  ifreq ifr{};
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::memcpy(ifr.ifr_name, name.data(), name.size());
  if (ioctl(fd.get(), TUNSETIFF, &ifr) != 0) return FailErrno("create tun");
  UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return FailErrno("eventfd");
  return std::shared_ptr<TunDevice>(new TunDevice(std::move(fd), std::move(wake), name, mtu));
}

TunDevice::TunDevice(UniqueFd fd, UniqueFd wake, std::string name, int mtu)
    : fd_(std::move(fd)), wake_(std::move(wake)), name_(std::move(name)), mtu_(mtu) {
  events_.TryPush(PacketDeviceEvent::kUp);
}

TunDevice::~TunDevice() { (void)Close(); }

// Blocks for the first packet, then takes what else is already queued without waiting, so a
// burst moves through the device as one batch.
Result<std::size_t> TunDevice::Read(std::span<const std::span<std::uint8_t>> bufs, std::span<std::size_t> sizes,
                                    std::size_t offset) {
  std::size_t want = std::min({bufs.size(), sizes.size(), BatchSize()});
  if (want == 0) return Fail("short buffer");
  std::size_t got = 0;
  while (got < want) {
    if (closed_.load()) return Fail(Error::OfKind(ErrorKind::kClosed));
    if (offset >= bufs[got].size()) return got ? Result<std::size_t>(got) : Fail("short buffer");
    ssize_t n = ::read(fd_.get(), bufs[got].data() + offset, bufs[got].size() - offset);
    if (n > 0) {
      sizes[got++] = static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (got > 0) break;
    if (n < 0 && errno != EAGAIN) return FailErrno("read tun");
    pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return FailErrno("poll tun");
  }
  return got;
}

Result<std::size_t> TunDevice::Write(std::span<const std::span<std::uint8_t>> bufs, std::size_t offset) {
  std::size_t done = 0;
  for (auto buf : bufs) {
    if (closed_.load()) return Fail(Error::OfKind(ErrorKind::kClosed));
    if (offset > buf.size()) return Fail("short buffer");
    for (;;) {
      ssize_t n = ::write(fd_.get(), buf.data() + offset, buf.size() - offset);
      if (n >= 0) break;
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd fds[2] = {{fd_.get(), POLLOUT, 0}, {wake_.get(), POLLIN, 0}};
        ::poll(fds, 2, -1);
        if (closed_.load()) return Fail(Error::OfKind(ErrorKind::kClosed));
        continue;
      }
      return FailErrno("write tun");
    }
    ++done;
  }
  return done;
}

Status TunDevice::Close() {
  if (closed_.exchange(true)) return Ok();
  std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof(one));
  events_.Close();
  return Ok();
}

}  // namespace ostrevane::platform::awg
