/*
 * Implements the two clocks. SystemClock reads wall time and starts one-shot QTimers owned by the
 * application object. FakeAppClock keeps its timers in a multimap keyed by due time in
 * microseconds and fires them only from Advance. DrainEvents pumps the Qt queue, so the calls and
 * coroutine resumptions a callback posts run before the fake clock moves on.
 */
#include "app/async/clock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>
#include <QTimer>

namespace ostrevane::app {

namespace {

class QtTimer final : public AppTimer {
 public:
  // Owned by the application object until it fires or stops, so a timer still running when the
  // application ends is freed with it, and what waits for it with the timer.
  QtTimer(std::chrono::milliseconds delay, std::function<void()> fn) : timer_(new QTimer(QCoreApplication::instance())) {
    timer_->setSingleShot(true);
    // The timer schedules its own deletion before calling fn, so each QTimer is freed after its
    // single shot even if Stop is never called.
    QObject::connect(timer_, &QTimer::timeout, timer_, [timer = timer_, fn = std::move(fn)] {
      timer->deleteLater();
      fn();
    });
    timer_->start(delay);
  }
  ~QtTimer() override = default;
  void Stop() override {
    // QPointer is null once the QTimer is deleted, so Stop after it fired, or after the
    // application ended, does nothing.
    if (timer_) {
      timer_->stop();
      timer_->deleteLater();
    }
  }

 private:
  QPointer<QTimer> timer_;
};

class SystemClock final : public AppClock {
 public:
  // Millisecond resolution scaled to microseconds, so the last three digits are always zero.
  std::int64_t NowMicros() const override { return QDateTime::currentMSecsSinceEpoch() * 1000; }
  std::shared_ptr<AppTimer> Start(std::chrono::milliseconds delay, std::function<void()> fn) override {
    return std::make_shared<QtTimer>(delay, std::move(fn));
  }
};

}  // namespace

AppClock& AppClock::System() {
  static SystemClock clock;
  return clock;
}

class FakeAppClock::Timer final : public AppTimer {
 public:
  Timer(FakeAppClock* clock, std::uint64_t id) : clock_(clock), id_(id) {}
  void Stop() override {
    // A linear search by id, since the map is keyed by due time; a timer that has already fired or
    // been stopped is not found, and nothing happens.
    for (auto it = clock_->timers_.begin(); it != clock_->timers_.end(); ++it) {
      if (it->second.first == id_) {
        clock_->timers_.erase(it);
        return;
      }
    }
  }

 private:
  FakeAppClock* clock_;
  std::uint64_t id_;
};

std::shared_ptr<AppTimer> FakeAppClock::Start(std::chrono::milliseconds delay, std::function<void()> fn) {
  auto id = ++next_id_;
  // Timers due at the same time fire in the order they were started, because multimap inserts
  // equal keys after the existing ones.
  timers_.emplace(now_ + std::chrono::duration_cast<std::chrono::microseconds>(delay).count(),
                  std::make_pair(id, std::move(fn)));
  return std::make_shared<Timer>(this, id);
}

void FakeAppClock::Advance(std::chrono::microseconds by) {
  DrainEvents();
  const std::int64_t target = now_ + by.count();
  while (!timers_.empty() && timers_.begin()->first <= target) {
    // Extracting before the call lets the callback start or stop timers without breaking the loop;
    // a timer it starts with zero delay is due at now_ and runs in this same Advance.
    auto node = timers_.extract(timers_.begin());
    now_ = std::max(now_, node.key());
    node.mapped().second();
    DrainEvents();
  }
  now_ = target;
  DrainEvents();
}

void DrainEvents() {
  if (QCoreApplication::instance() == nullptr) return;
  // Sixty-four rounds let calls that post further calls run to completion within a bounded number
  // of passes.
  for (int i = 0; i < 64; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
}

}  // namespace ostrevane::app
