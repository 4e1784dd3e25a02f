/*
 * Stands in for the system side of a packet device. Inject feeds inbound_, and Read copies from it
 * into the caller's buffers at offset. Write copies each buffer past offset into written_, which
 * NextWritten, TryNextWritten and WaitWritten take from under written_mu_ and written_cv_. Close
 * sets closed_, closes both queues and wakes waiters; already written packets can still be taken
 * afterwards.
 */
#include "platform/awg/fake_packet_device.h"

#include <algorithm>
#include <cstring>

namespace ostrevane::platform::awg {

FakePacketDevice::FakePacketDevice(int mtu, std::size_t queue, std::size_t batch)
    : mtu_(mtu), batch_(std::max<std::size_t>(1, batch)), inbound_(queue) {
  events_.TryPush(PacketDeviceEvent::kUp);
}

bool FakePacketDevice::Inject(Packet packet) { return inbound_.Push(std::move(packet)); }

std::optional<FakePacketDevice::Packet> FakePacketDevice::NextWritten() {
  return WaitWritten(std::chrono::milliseconds::max());
}

std::optional<FakePacketDevice::Packet> FakePacketDevice::TryNextWritten() { return WaitWritten({}); }

std::optional<FakePacketDevice::Packet> FakePacketDevice::WaitWritten(std::chrono::milliseconds limit) {
  std::unique_lock lock(written_mu_);
  auto ready = [&] { return !written_.empty() || closed_.load(); };
  // milliseconds::max means no limit and takes a plain wait, because wait_for adds the limit to
  // the current time and would overflow at max. TryNextWritten passes zero, which checks once
  // without sleeping.
  if (limit == std::chrono::milliseconds::max()) written_cv_.wait(lock, ready);
  else written_cv_.wait_for(lock, limit, ready);
  // Woken by Close with nothing queued, the deque is empty and the caller gets nothing.
  if (written_.empty()) return std::nullopt;
  Packet p = std::move(written_.front());
  written_.pop_front();
  return p;
}

Result<std::size_t> FakePacketDevice::Read(std::span<const std::span<std::uint8_t>> bufs,
                                           std::span<std::size_t> sizes, std::size_t offset) {
  if (closed_.load()) return Fail(Error::OfKind(ErrorKind::kClosed));
  std::size_t want = std::min({bufs.size(), sizes.size(), batch_});
  if (want == 0) return Fail("short buffer");
  std::size_t got = 0;
  // The first packet comes from Pop and the rest from TryPop while got < want. The call can wait
  // for the first packet, then takes only what is already queued.
  for (auto packet = inbound_.Pop(); packet; packet = got < want ? inbound_.TryPop() : std::nullopt) {
    if (closed_.load()) return Fail(Error::OfKind(ErrorKind::kClosed));
    // The offset is tested first so size - offset cannot wrap. A packet that does not fit has
    // already been popped and is lost. With 8 bytes and offset 4, a 5-byte packet fails as short
    // buffer and the next Read gets the packet after it.
    if (offset > bufs[got].size() || packet->size() > bufs[got].size() - offset)
      return got ? Result<std::size_t>(got) : Fail("short buffer");
    std::memcpy(bufs[got].data() + offset, packet->data(), packet->size());
    sizes[got++] = packet->size();
  }
  if (got == 0) return Fail(Error::OfKind(ErrorKind::kClosed));
  return got;
}

Result<std::size_t> FakePacketDevice::Write(std::span<const std::span<std::uint8_t>> bufs, std::size_t offset) {
  std::size_t done = 0;
  for (auto buf : bufs) {
    // Buffers written before a failing one stay queued even though the call returns an error.
    if (closed_.load()) return Fail(Error::OfKind(ErrorKind::kClosed));
    if (offset > buf.size()) return Fail("short buffer");
    {
      std::lock_guard lock(written_mu_);
      written_.emplace_back(buf.begin() + static_cast<std::ptrdiff_t>(offset), buf.end());
    }
    written_cv_.notify_all();
    ++done;
  }
  return done;
}

Status FakePacketDevice::Close() {
  closed_.store(true);
  inbound_.Close();
  {
    // Taking and releasing the lock before notifying means any waiter that saw closed_ false is
    // already asleep in wait, so the wakeup cannot fall between its check and its sleep.
    std::lock_guard lock(written_mu_);
  }
  written_cv_.notify_all();
  events_.Close();
  return Ok();
}

}  // namespace ostrevane::platform::awg
