#pragma once

// An immutable value the configuration swaps and the packet threads read on every packet. Each
// packet thread keeps a Cache: while the version stays the same it reads its own copy with one
// atomic load and no lock, no reference count; after a swap its next read takes the new value.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace ostrevane::platform::awg {

template <typename T>
class Snapshot {
 public:
  explicit Snapshot(std::shared_ptr<const T> value) : value_(std::move(value)) {}

  void Store(std::shared_ptr<const T> value) {
    std::lock_guard lock(mu_);
    value_ = std::move(value);
    version_.fetch_add(1, std::memory_order_release);
  }
  std::shared_ptr<const T> Load() const {
    std::lock_guard lock(mu_);
    return value_;
  }

  // One per reading thread; keeps the last value it read alive until the next swap is seen.
  class Cache {
   public:
    const T& Get(const Snapshot& from) {
      std::uint64_t version = from.version_.load(std::memory_order_acquire);
      if (!held_ || version != seen_) {
        held_ = from.Load();
        seen_ = version;
      }
      return *held_;
    }

   private:
    std::shared_ptr<const T> held_;
    std::uint64_t seen_ = 0;
  };

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const T> value_;
  std::atomic<std::uint64_t> version_{0};
};

}  // namespace ostrevane::platform::awg
