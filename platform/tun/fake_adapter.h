#pragma once

// An in-memory adapter for tests that need no root. The test plays the system: Inject queues a
// packet the system sends into the adapter (sessions Receive it) and TakeSent returns the packets
// sessions handed to the system. All sessions of one fake share its queues.

#include <sys/eventfd.h>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/base/unique_fd.h"
#include "platform/tun/adapter.h"

namespace ostrevane::platform::tun {

class FakeAdapter final : public Adapter {
 public:
  using Packet = std::vector<std::byte>;

  explicit FakeAdapter(std::uint64_t luid = 7, std::string name = std::string(kAdapterName));

  std::uint64_t Luid() const override { return luid_; }
  const std::string& Name() const override { return name_; }
  Result<std::unique_ptr<Session>> StartSession(std::uint32_t ring_capacity) override;

  void Inject(Packet packet);
  // Packets sent so far, oldest first; clears the record.
  std::vector<Packet> TakeSent();
  // Makes the next Send calls fail as a full ring does, or succeed again.
  void SetFull(bool full);
  int sessions_started() const;

 private:
  class FakeSession;
  struct Shared {
    std::mutex mu;
    std::deque<Packet> inbound;
    std::vector<Packet> sent;
    bool full = false;
    int sessions = 0;
    UniqueFd ready{::eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC)};
  };

  std::uint64_t luid_;
  std::string name_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace ostrevane::platform::tun
