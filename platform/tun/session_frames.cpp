// The frame calls of a session whose device has no virtio-net header (the fake): frames out get
// a header of zeros, frames in are cut into the packets they stand for.

#include <algorithm>

#include "platform/tun/adapter.h"

namespace ostrevane::platform::tun {

Result<std::size_t> Session::ReceiveFrame(std::span<std::uint8_t> frame) {
  if (frame.size() < offload::kVirtioHeaderSize) return Fail("short buffer");
  auto n = Receive(std::as_writable_bytes(frame.subspan(offload::kVirtioHeaderSize)));
  if (!n) return n;
  offload::WriteHeader({}, frame.first<offload::kVirtioHeaderSize>());
  return offload::kVirtioHeaderSize + *n;
}

Status Session::SendFrame(const offload::VirtioHeader& header, std::span<const std::uint8_t> packet) {
  if (header == offload::VirtioHeader{}) return Send(std::as_bytes(packet));
  thread_local offload::Segments segments;
  auto count = segments.Cut(header, packet);
  if (!count) return std::unexpected(count.error());
  for (std::size_t i = 0; i < *count; ++i) {
    if (auto ok = Send(std::as_bytes(segments.Packet(i))); !ok) return ok;
  }
  return Ok();
}

}  // namespace ostrevane::platform::tun
