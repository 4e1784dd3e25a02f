#pragma once

// Time for the UI application: the wall clock in microseconds and one-shot timers. Controllers
// take an AppClock so that tests run them in virtual time with FakeAppClock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace ostrevane::app {

class AppTimer {
 public:
  virtual ~AppTimer() = default;
  // Keeps the callback from running if it has not run yet.
  virtual void Stop() = 0;
};

class AppClock {
 public:
  virtual ~AppClock() = default;
  // Microseconds since the Unix epoch.
  virtual std::int64_t NowMicros() const = 0;
  // Runs fn once after `delay`, on the GUI thread's event loop.
  virtual std::shared_ptr<AppTimer> Start(std::chrono::milliseconds delay, std::function<void()> fn) = 0;

  // The system clock with QTimer; lives for the whole process.
  static AppClock& System();
};

// Virtual time: Advance runs every timer that falls due, in order of time, and delivers what
// they post to the event loop before moving on.
class FakeAppClock final : public AppClock {
 public:
  explicit FakeAppClock(std::int64_t start_micros = 1'780'000'000'000'000) : now_(start_micros) {}
  std::int64_t NowMicros() const override { return now_; }
  std::shared_ptr<AppTimer> Start(std::chrono::milliseconds delay, std::function<void()> fn) override;
  void Advance(std::chrono::microseconds by);
  std::size_t PendingTimers() const { return timers_.size(); }

 private:
  class Timer;
  std::int64_t now_;
  std::uint64_t next_id_ = 0;
  std::multimap<std::int64_t, std::pair<std::uint64_t, std::function<void()>>> timers_;
};

// Delivers everything posted to the event loop so far, and what that posts in turn.
void DrainEvents();

}  // namespace ostrevane::app
