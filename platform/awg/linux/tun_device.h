#pragma once

// A Linux TUN interface as a packet device, for the device's own tests and benchmarks (the
// program's adapter has its own session). Create it from a thread inside the network namespace
// the interface belongs in; the descriptor works from any thread afterwards.
//
// With offloads (the default, where the kernel has them) the interface carries a virtio-net
// header: a read takes a TCP or UDP super-packet of up to 64 KB that Read cuts into MTU-sized
// packets, and Write merges in-order TCP segments of one flow (and UDP datagrams where the
// kernel segments them) into one GSO write. A kernel that refuses the header or the offloads
// gets plain packets, one per read and write.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/awg/packet_device.h"
#include "platform/base/unique_fd.h"
#include "platform/offload/offload.h"

namespace ostrevane::platform::awg {

class TunDevice final : public PacketDevice {
 public:
  struct Options {
    bool offloads = true;
  };
  static Result<std::shared_ptr<TunDevice>> Create(const std::string& name, int mtu, Options options);
  static Result<std::shared_ptr<TunDevice>> Create(const std::string& name, int mtu) {
    return Create(name, mtu, Options{});
  }
  ~TunDevice() override;

  Result<std::size_t> Read(std::span<const std::span<std::uint8_t>> bufs, std::span<std::size_t> sizes,
                           std::size_t offset) override;
  Result<std::size_t> Write(std::span<const std::span<std::uint8_t>> bufs, std::size_t offset) override;
  Result<int> MTU() override { return mtu_; }
  std::size_t BatchSize() const override { return kBatch; }
  BlockingQueue<PacketDeviceEvent>& Events() override { return events_; }
  Status Close() override;
  const std::string& name() const { return name_; }
  // Whether reads and writes carry the virtio-net header (offloads on).
  bool offloaded() const { return vnet_; }

 private:
  static constexpr std::size_t kBatch = offload::kMaxSegments;

  TunDevice(UniqueFd fd, UniqueFd wake, std::string name, int mtu, bool vnet, offload::Offloads offloads);
  Result<std::size_t> readPlain(std::span<const std::span<std::uint8_t>> bufs, std::span<std::size_t> sizes,
                                std::size_t offset);
  Result<std::size_t> readFrames(std::span<const std::span<std::uint8_t>> bufs, std::span<std::size_t> sizes,
                                 std::size_t offset);
  Result<std::size_t> writeFrames(std::span<const std::span<std::uint8_t>> bufs, std::size_t offset);
  // One read() into `buf`: its length, 0 when nothing is waiting (after waiting when `block`).
  Result<std::size_t> readOnce(std::span<std::uint8_t> buf, bool block);
  Status writeOnce(std::span<const std::uint8_t> buf);

  UniqueFd fd_;
  UniqueFd wake_;  // eventfd: Close makes it readable so a blocked Read returns
  std::string name_;
  int mtu_;
  const bool vnet_;
  std::atomic<bool> closed_{false};
  BlockingQueue<PacketDeviceEvent> events_{4};
  // The reader's frame (one that did not fit the last call's buffers waits here) and the
  // writer's coalescer; each belongs to its one thread.
  std::vector<std::uint8_t> frame_;
  std::size_t frame_len_ = 0;
  offload::Coalescer coalescer_;
};

}  // namespace ostrevane::platform::awg
