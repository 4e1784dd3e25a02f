/*
 * Implements the fake on one Shared block that every session holds through a shared pointer, so
 * all sessions see the same queues, full flag and counter, even after the adapter is gone; every
 * access takes its mutex. A semaphore-mode eventfd counts inbound packets: Inject adds one, each
 * successful Receive takes one back, so the descriptor polls readable while packets wait.
 */
#include "platform/tun/fake_adapter.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace ostrevane::platform::tun {

class FakeAdapter::FakeSession final : public Session {
 public:
  explicit FakeSession(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  Result<std::size_t> Receive(std::span<std::byte> buffer) override {
    std::lock_guard lock(shared_->mu);
    // An empty queue fails before the eventfd is read, so no count is taken.
    if (shared_->inbound.empty()) return FailErrno("tun read failed", kNoMoreItems);
    std::uint64_t one;
    (void)!::read(shared_->ready.get(), &one, sizeof one);
    Packet packet = std::move(shared_->inbound.front());
    shared_->inbound.pop_front();
    // Copies only what fits; the rest of the packet leaves the queue with it.
    std::size_t n = std::min(packet.size(), buffer.size());
    if (n > 0) std::memcpy(buffer.data(), packet.data(), n);  // an empty packet has no data pointer
    return n;
  }

  int ReadWaitFd() const override { return shared_->ready.get(); }

  Status Send(std::span<const std::byte> packet) override {
    std::lock_guard lock(shared_->mu);
    if (shared_->full) return FailErrno("tun write failed", kNoMoreItems);
    shared_->sent.emplace_back(packet.begin(), packet.end());
    return Ok();
  }

 private:
  std::shared_ptr<Shared> shared_;
};

FakeAdapter::FakeAdapter(std::uint64_t luid, std::string name) : luid_(luid), name_(std::move(name)) {}

// The ring capacity is ignored; only the session count changes.
Result<std::unique_ptr<Session>> FakeAdapter::StartSession(std::uint32_t) {
  std::lock_guard lock(shared_->mu);
  ++shared_->sessions;
  return std::make_unique<FakeSession>(shared_);
}

void FakeAdapter::Inject(Packet packet) {
  std::lock_guard lock(shared_->mu);
  shared_->inbound.push_back(std::move(packet));
  std::uint64_t one = 1;
  (void)!::write(shared_->ready.get(), &one, sizeof one);
}

std::vector<FakeAdapter::Packet> FakeAdapter::TakeSent() {
  std::lock_guard lock(shared_->mu);
  return std::exchange(shared_->sent, {});
}

void FakeAdapter::SetFull(bool full) {
  std::lock_guard lock(shared_->mu);
  shared_->full = full;
}

int FakeAdapter::sessions_started() const {
  std::lock_guard lock(shared_->mu);
  return shared_->sessions;
}

}  // namespace ostrevane::platform::tun
