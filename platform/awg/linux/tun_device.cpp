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

namespace {

Result<UniqueFd> openTun(const std::string& name, bool vnet) {
  UniqueFd fd(::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return FailErrno("open /dev/net/tun");
  ifreq ifr{};
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI | (vnet ? IFF_VNET_HDR : 0);
  std::memcpy(ifr.ifr_name, name.data(), name.size());
  if (ioctl(fd.get(), TUNSETIFF, &ifr) != 0) return FailErrno("create tun");
  return fd;
}

}  // namespace

// The header mode is fixed when the interface is made, so a refusal of the offloads means
// making it again without the header.
Result<std::shared_ptr<TunDevice>> TunDevice::Create(const std::string& name, int mtu, Options options) {
  if (name.empty() || name.size() >= IFNAMSIZ) return Fail("invalid interface name");
  UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return FailErrno("eventfd");
  if (options.offloads) {
    if (auto fd = openTun(name, true)) {
      if (auto offloads = offload::EnableOffloads(fd->get()); offloads && offloads->tcp)
        return std::shared_ptr<TunDevice>(new TunDevice(std::move(*fd), std::move(wake), name, mtu, true, *offloads));
    }
  }
  auto fd = openTun(name, false);
  if (!fd) return std::unexpected(fd.error());
  return std::shared_ptr<TunDevice>(new TunDevice(std::move(*fd), std::move(wake), name, mtu, false, {}));
}

TunDevice::TunDevice(UniqueFd fd, UniqueFd wake, std::string name, int mtu, bool vnet, offload::Offloads offloads)
    : fd_(std::move(fd)), wake_(std::move(wake)), name_(std::move(name)), mtu_(mtu), vnet_(vnet), coalescer_(offloads) {
  if (vnet_) frame_.resize(offload::kMaxFrame);
  events_.TryPush(PacketDeviceEvent::kUp);
}

TunDevice::~TunDevice() { (void)Close(); }

Result<std::size_t> TunDevice::readOnce(std::span<std::uint8_t> buf, bool block) {
  for (;;) {
    if (closed_.load()) return Fail(Error::OfKind(ErrorKind::kClosed));
    ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
    if (n > 0) return static_cast<std::size_t>(n);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return FailErrno("read tun");
    if (!block) return 0;
    pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return FailErrno("poll tun");
  }
}

Result<std::size_t> TunDevice::Read(std::span<const std::span<std::uint8_t>> bufs, std::span<std::size_t> sizes,
                                    std::size_t offset) {
  std::size_t want = std::min({bufs.size(), sizes.size(), kBatch});
  if (want == 0) return Fail("short buffer");
  return vnet_ ? readFrames(bufs.first(want), sizes.first(want), offset) : readPlain(bufs.first(want), sizes, offset);
}

// Blocks for the first packet, then takes what else is already queued without waiting, so a
// burst moves through the device as one batch.
Result<std::size_t> TunDevice::readPlain(std::span<const std::span<std::uint8_t>> bufs, std::span<std::size_t> sizes,
                                         std::size_t offset) {
  std::size_t got = 0;
  while (got < bufs.size()) {
    if (offset >= bufs[got].size()) return got ? Result<std::size_t>(got) : Fail("short buffer");
    auto n = readOnce(bufs[got].subspan(offset), got == 0);
    if (!n) return got ? Result<std::size_t>(got) : std::unexpected(n.error());
    if (*n == 0) break;
    sizes[got++] = *n;
  }
  return got;
}

// Frames are cut into the caller's buffers; a frame that might not fit the buffers left waits
// for the next call.
Result<std::size_t> TunDevice::readFrames(std::span<const std::span<std::uint8_t>> bufs, std::span<std::size_t> sizes,
                                          std::size_t offset) {
  std::size_t got = 0;
  while (got < bufs.size()) {
    if (frame_len_ == 0) {
      auto n = readOnce(frame_, got == 0);
      if (!n) return got ? Result<std::size_t>(got) : std::unexpected(n.error());
      if (*n == 0) break;
      frame_len_ = *n;
    }
    std::span<const std::uint8_t> frame(frame_.data(), frame_len_);
    auto header = offload::ReadHeader(frame);
    if (header && header->gso_type != offload::kGSONone && got > 0 && header->gso_size > 0 &&
        (frame.size() + header->gso_size - 1) / header->gso_size > bufs.size() - got)
      break;  // may not fit: first thing next time
    frame_len_ = 0;
    if (!header) continue;  // shorter than a header: nothing to deliver
    auto cut = offload::Split(*header, frame.subspan(offload::kVirtioHeaderSize), bufs.subspan(got),
                              sizes.subspan(got), offset);
    if (!cut) {
      if (got == 0) return std::unexpected(cut.error());  // this frame is lost, the next read goes on
      continue;
    }
    got += *cut;
  }
  return got;
}

Status TunDevice::writeOnce(std::span<const std::uint8_t> buf) {
  for (;;) {
    if (closed_.load()) return Fail(Error::OfKind(ErrorKind::kClosed));
    ssize_t n = ::write(fd_.get(), buf.data(), buf.size());
    if (n >= 0) return Ok();
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return FailErrno("write tun");
    pollfd fds[2] = {{fd_.get(), POLLOUT, 0}, {wake_.get(), POLLIN, 0}};
    ::poll(fds, 2, -1);
  }
}

Result<std::size_t> TunDevice::Write(std::span<const std::span<std::uint8_t>> bufs, std::size_t offset) {
  if (vnet_) return writeFrames(bufs, offset);
  std::size_t done = 0;
  for (auto buf : bufs) {
    if (offset > buf.size()) return Fail("short buffer");
    if (auto written = writeOnce(buf.subspan(offset)); !written) return std::unexpected(written.error());
    ++done;
  }
  return done;
}

// Consecutive packets merge while the rules allow; each merged frame is one write. The count
// returned is of the packets in the frames written.
Result<std::size_t> TunDevice::writeFrames(std::span<const std::span<std::uint8_t>> bufs, std::size_t offset) {
  std::size_t done = 0;
  auto flush = [&]() -> Status {
    if (coalescer_.Empty()) return Ok();
    std::size_t count = coalescer_.Count();
    auto written = writeOnce(coalescer_.Frame());
    coalescer_.Reset();
    if (written) done += count;
    return written;
  };
  for (auto buf : bufs) {
    if (offset > buf.size()) {
      (void)flush();
      return Fail("short buffer");
    }
    auto packet = buf.subspan(offset);
    if (coalescer_.Add(packet)) continue;
    if (auto flushed = flush(); !flushed) return std::unexpected(flushed.error());
    if (!coalescer_.Add(packet)) continue;  // empty or too long: dropped, as the kernel would
  }
  if (auto flushed = flush(); !flushed) return std::unexpected(flushed.error());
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
