#pragma once

// Time source for deadlines and delays. Production code uses Clock::System(); tests pass a
// FakeClock and move time forward by hand, so no test ever waits for a real time-out.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace ostrevane {

class Timer {
 public:
  virtual ~Timer() = default;
  // Prevents the call if it has not started yet; true when this call prevented it.
  virtual bool Stop() = 0;
};

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  // Calls fn once, at or after `when`, on a thread of the clock's own (never inside this call).
  virtual std::shared_ptr<Timer> At(TimePoint when, std::function<void()> fn) = 0;
  std::shared_ptr<Timer> After(Duration delay, std::function<void()> fn) { return At(Now() + delay, std::move(fn)); }

  // The steady clock with one timer thread for the whole process; it lives until the process ends.
  static Clock& System();
};

// A clock that moves only when told. Due timers run inside Advance, on the caller's thread, in
// order of their time; a timer set for a time already passed runs at the next Advance.
class FakeClock final : public Clock {
 public:
  FakeClock();
  TimePoint Now() const override;
  std::shared_ptr<Timer> At(TimePoint when, std::function<void()> fn) override;
  void Advance(Duration by);
  // Number of timers waiting to fire; lets a test wait until a task has armed its timer.
  std::size_t PendingTimers() const;
  // Blocks (real time) until at least n timers are pending.
  void WaitForTimers(std::size_t n) const;

 private:
  class FakeTimer;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  TimePoint now_;
  std::uint64_t next_id_ = 0;
  std::multimap<TimePoint, std::pair<std::uint64_t, std::function<void()>>> timers_;
};

}  // namespace ostrevane
