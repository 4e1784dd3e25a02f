#pragma once

// Delays, deadlines, liveness and generations on top of Task.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/async/clock.h"
#include "app/async/task.h"

namespace ostrevane::app {

// Completes after `delay` on the clock.
inline Task<Done> SleepFor(AppClock& clock, std::chrono::milliseconds delay) {
  Pending<Done> pending;
  clock.Start(delay, [pending] { pending.Complete(Done{}); });
  return pending.task();
}

// The waiter gives up after `limit` (empty result); the work runs on and its late result is
// dropped.
template <typename T>
Task<std::optional<T>> WithDeadline(Task<T> work, std::chrono::milliseconds limit, AppClock& clock) {
  Pending<std::optional<T>> pending;
  auto timer = clock.Start(limit, [pending] { pending.Complete(std::nullopt); });
  work.Then([pending, timer](const T& value) {
    if (pending.Complete(value)) timer->Stop();
  });
  return pending.task();
}

// "Still mounted / not disposed": an owner keeps a Lifetime; its coroutines take a Watch before
// they suspend and check it after every co_await.
class Lifetime {
 public:
  class Watch {
   public:
    explicit operator bool() const { return *alive_; }

   private:
    friend class Lifetime;
    explicit Watch(std::shared_ptr<bool> alive) : alive_(std::move(alive)) {}
    std::shared_ptr<bool> alive_;
  };

  Lifetime() = default;
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;
  ~Lifetime() { Dispose(); }

  Watch watch() const { return Watch(alive_); }
  void Dispose() { *alive_ = false; }
  bool alive() const { return *alive_; }

 private:
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A counter that work captures when it starts and compares when its result arrives; a newer
// start makes the older result stale.
class Generation {
 public:
  std::uint64_t Next() { return ++value_; }
  std::uint64_t current() const { return value_; }
  bool IsCurrent(std::uint64_t g) const { return g == value_; }

 private:
  std::uint64_t value_ = 0;
};

}  // namespace ostrevane::app
