#include "platform/awg/fake_packet_device.h"

#include <cstring>

namespace ostrevane::platform::awg {

FakePacketDevice::FakePacketDevice(int mtu, std::size_t queue) : mtu_(mtu), inbound_(queue), written_(queue) {
  events_.TryPush(PacketDeviceEvent::kUp);
}

bool FakePacketDevice::Inject(Packet packet) { return inbound_.Push(std::move(packet)); }

std::optional<FakePacketDevice::Packet> FakePacketDevice::NextWritten() { return written_.Pop(); }

std::optional<FakePacketDevice::Packet> FakePacketDevice::TryNextWritten() { return written_.TryPop(); }

Result<std::size_t> FakePacketDevice::Read(std::span<const std::span<std::uint8_t>> bufs,
                                           std::span<std::size_t> sizes, std::size_t offset) {
  if (closed_.load()) return Fail(Error::OfKind(ErrorKind::kClosed));
  auto packet = inbound_.Pop();
  if (!packet || closed_.load()) return Fail(Error::OfKind(ErrorKind::kClosed));
  if (bufs.empty() || sizes.empty() || offset > bufs[0].size() || packet->size() > bufs[0].size() - offset)
    return Fail("short buffer");
  std::memcpy(bufs[0].data() + offset, packet->data(), packet->size());
  sizes[0] = packet->size();
  return 1;
}

Result<std::size_t> FakePacketDevice::Write(std::span<const std::span<std::uint8_t>> bufs, std::size_t offset) {
  std::size_t done = 0;
  for (auto buf : bufs) {
    if (closed_.load()) return Fail(Error::OfKind(ErrorKind::kClosed));
    if (offset > buf.size()) return Fail("short buffer");
    if (!written_.Push(Packet(buf.begin() + static_cast<std::ptrdiff_t>(offset), buf.end())))
      return Fail(Error::OfKind(ErrorKind::kClosed));
    ++done;
  }
  return done;
}

Status FakePacketDevice::Close() {
  closed_.store(true);
  inbound_.Close();
  written_.Close();
  events_.Close();
  return Ok();
}

}  // namespace ostrevane::platform::awg
