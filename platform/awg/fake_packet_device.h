#pragma once

// An in-memory packet device for tests: the test plays the system's side, Inject queues a packet
// for the tunnel device's Read and Written hands out what the tunnel device wrote. Sends the one
// kUp event at creation. Thread-safe.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/awg/packet_device.h"

namespace ostrevane::platform::awg {

class FakePacketDevice final : public PacketDevice {
 public:
  using Packet = std::vector<std::uint8_t>;

  // Read hands out up to `batch` queued packets at once.
  explicit FakePacketDevice(int mtu = 1420, std::size_t queue = 1024, std::size_t batch = 1);

  // The system side. Inject blocks while the read queue is full; false once closed.
  bool Inject(Packet packet);
  // The next packet the tunnel device wrote, waiting for it; nothing once closed and drained.
  std::optional<Packet> NextWritten();
  std::optional<Packet> TryNextWritten();
  // As NextWritten, giving up after `limit` (a guard against a hung test, not a timing check).
  std::optional<Packet> WaitWritten(std::chrono::milliseconds limit);

  Result<std::size_t> Read(std::span<const std::span<std::uint8_t>> bufs, std::span<std::size_t> sizes,
                           std::size_t offset) override;
  Result<std::size_t> Write(std::span<const std::span<std::uint8_t>> bufs, std::size_t offset) override;
  Result<int> MTU() override { return mtu_; }
  std::size_t BatchSize() const override { return batch_; }
  BlockingQueue<PacketDeviceEvent>& Events() override { return events_; }
  Status Close() override;
  bool closed() const { return closed_.load(); }

 private:
  const int mtu_;
  const std::size_t batch_;
  BlockingQueue<Packet> inbound_;
  std::mutex written_mu_;
  std::condition_variable written_cv_;
  std::deque<Packet> written_;
  BlockingQueue<PacketDeviceEvent> events_{4};
  std::atomic<bool> closed_{false};
};

}  // namespace ostrevane::platform::awg
