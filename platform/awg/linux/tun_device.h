#pragma once

// A Linux TUN interface as a packet device, for the device's own tests and benchmarks (the
// program's adapter has its own session). Create it from a thread inside the network namespace
// the interface belongs in; the descriptor works from any thread afterwards.

#include <atomic>
#include <memory>
#include <string>

#include "platform/awg/element.h"
#include "platform/awg/packet_device.h"
#include "platform/base/unique_fd.h"

namespace ostrevane::platform::awg {

class TunDevice final : public PacketDevice {
 public:
  static Result<std::shared_ptr<TunDevice>> Create(const std::string& name, int mtu);
  ~TunDevice() override;

  Result<std::size_t> Read(std::span<const std::span<std::uint8_t>> bufs, std::span<std::size_t> sizes,
                           std::size_t offset) override;
  Result<std::size_t> Write(std::span<const std::span<std::uint8_t>> bufs, std::size_t offset) override;
  Result<int> MTU() override { return mtu_; }
  std::size_t BatchSize() const override { return kMaxBatch; }
  BlockingQueue<PacketDeviceEvent>& Events() override { return events_; }
  Status Close() override;
  const std::string& name() const { return name_; }

 private:
  TunDevice(UniqueFd fd, UniqueFd wake, std::string name, int mtu);

  UniqueFd fd_;
  UniqueFd wake_;  // eventfd: Close makes it readable so a blocked Read returns
  std::string name_;
  int mtu_;
  std::atomic<bool> closed_{false};
  BlockingQueue<PacketDeviceEvent> events_{4};
};

}  // namespace ostrevane::platform::awg
