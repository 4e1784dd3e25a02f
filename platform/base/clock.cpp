/*
 * Implements Clock twice. SystemClock keeps due times in a multimap and runs them on one detached
 * thread. FakeClock moves time only inside Advance, which runs due callbacks on the caller's
 * thread. In both, the handle returned by At is the only way to cancel: in SystemClock, Stop races
 * the timer thread over a per-timer flag, and in FakeClock, Stop races Advance over removing the
 * entry from the map.
 */
#include "platform/base/clock.h"

#include <thread>

namespace ostrevane {

namespace {

// One thread sleeps until the earliest timer and runs it; stopping a timer marks it dead.
class SystemClock final : public Clock {
 public:
  // thread_ is declared last, so mu_, wake_ and queue_ exist before Routine starts. The thread is
  // detached because System() never destroys this object.
  SystemClock() : thread_([this] { Routine(); }) { thread_.detach(); }

  TimePoint Now() const override { return std::chrono::steady_clock::now(); }

  std::shared_ptr<Timer> At(TimePoint when, std::function<void()> fn) override {
    auto timer = std::make_shared<Entry>(std::move(fn));
    std::lock_guard lock(mu_);
    // Equal times keep insertion order in a multimap. The notify makes Routine re-read the
    // earliest entry, since this one may come before the time it is waiting for.
    queue_.emplace(when, timer);
    wake_.notify_one();
    return timer;
  }

 private:
  // Stop and Claim both set done under mu, so exactly one of them wins: Stop returning true means
  // fn never runs, and Claim returning true means Routine runs it.
  struct Entry final : Timer {
    explicit Entry(std::function<void()> f) : fn(std::move(f)) {}
    bool Stop() override {
      std::lock_guard lock(mu);
      bool was_live = !done;
      done = true;
      return was_live;
    }
    bool Claim() {
      std::lock_guard lock(mu);
      if (done) return false;
      done = true;
      return true;
    }
    std::mutex mu;
    bool done = false;
    std::function<void()> fn;
  };

  void Routine() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        wake_.wait(lock);
        continue;
      }
      auto first = queue_.begin();
      // After any wake, whether spurious, a new earlier timer or the deadline itself, the loop
      // re-checks the head of the queue.
      if (first->first > Now()) {
        wake_.wait_until(lock, first->first);
        continue;
      }
      auto entry = first->second;
      queue_.erase(first);
      // fn runs without mu_, so a callback may call At without deadlocking on this thread.
      lock.unlock();
      if (entry->Claim()) entry->fn();
      entry.reset();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::multimap<TimePoint, std::shared_ptr<Entry>> queue_;
  std::thread thread_;
};

}  // namespace

Clock& Clock::System() {
  static SystemClock* clock = new SystemClock();  // never destroyed: its thread runs to the end
  return *clock;
}

class FakeClock::FakeTimer final : public Timer {
 public:
  FakeTimer(FakeClock* clock, std::uint64_t id) : clock_(clock), id_(id) {}
  // timers_ is keyed by time, so the timer is found by its id. Once Advance has extracted it, Stop
  // returns false.
  bool Stop() override {
    std::lock_guard lock(clock_->mu_);
    for (auto it = clock_->timers_.begin(); it != clock_->timers_.end(); ++it) {
      if (it->second.first == id_) {
        clock_->timers_.erase(it);
        clock_->changed_.notify_all();
        return true;
      }
    }
    return false;
  }

 private:
  FakeClock* clock_;
  std::uint64_t id_;
};

FakeClock::FakeClock() : now_(TimePoint{} + std::chrono::hours(1)) {}

Clock::TimePoint FakeClock::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

std::shared_ptr<Timer> FakeClock::At(TimePoint when, std::function<void()> fn) {
  std::lock_guard lock(mu_);
  auto id = ++next_id_;
  timers_.emplace(when, std::make_pair(id, std::move(fn)));
  changed_.notify_all();
  return std::make_shared<FakeTimer>(this, id);
}

void FakeClock::Advance(Duration by) {
  std::unique_lock lock(mu_);
  TimePoint target = now_ + by;
  // begin() is re-read each turn, so timers a callback arms at or before target also run in this
  // Advance.
  while (!timers_.empty() && timers_.begin()->first <= target) {
    auto node = timers_.extract(timers_.begin());
    // Each callback sees Now() at its own due time, and a past-due timer never moves time back.
    // For example, Advance(10s) from T with timers at T+3s and T+7s shows T+3s, then T+7s, then
    // ends at T+10s.
    if (node.key() > now_) now_ = node.key();
    auto fn = std::move(node.mapped().second);
    // Callbacks may call At, Stop or Now, which all take mu_.
    lock.unlock();
    fn();
    lock.lock();
  }
  now_ = target;
  changed_.notify_all();
}

std::size_t FakeClock::PendingTimers() const {
  std::lock_guard lock(mu_);
  return timers_.size();
}

void FakeClock::WaitForTimers(std::size_t n) const {
  std::unique_lock lock(mu_);
  // At, Stop and Advance all notify changed_, so the count is re-checked whenever it can change.
  changed_.wait(lock, [&] { return timers_.size() >= n; });
}

}  // namespace ostrevane
