/*
 * Tests the coroutine runtime and its helpers against a live Qt event loop. Waiters resume only
 * when posted events are drained, and deadlines and sleeps run on FakeAppClock's virtual time. A
 * disposed Lifetime keeps a coroutine from touching its owner. Results that can never arrive, and
 * resumptions that are never delivered, destroy the frames waiting on them.
 */
#include "app/async/async.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/toolkit/testing.h"

namespace ostrevane::app {
namespace {

using namespace std::chrono_literals;

// Logs each resumption under its name, so the tests can see when a waiter runs relative to the
// code that completed its input.
Task<int> Doubled(Task<int> input, std::vector<std::string>* log, std::string name) {
  int value = co_await input;
  log->push_back(name + ":" + std::to_string(value));
  co_return value * 2;
}

TEST(AsyncTest, SharedResultResumesEveryWaiterFromTheEventLoop) {
  toolkit::testing::EnsureApp();
  Pending<int> pending;
  std::vector<std::string> log;
  Task<int> a = Doubled(pending.task(), &log, "a");
  Task<int> b = Doubled(pending.task(), &log, "b");
  EXPECT_TRUE(pending.Complete(21));
  EXPECT_FALSE(pending.Complete(99));  // only the first completion counts
  log.push_back("completed");          // runs before any waiter
  DrainEvents();
  // "completed" comes first because Complete only posts the resumptions; a and b then run in the
  // order they began waiting.
  EXPECT_EQ(log, (std::vector<std::string>{"completed", "a:21", "b:21"}));
  EXPECT_EQ(a.result(), 42);
  EXPECT_EQ(b.result(), 42);

  // await_ready sees the stored value, so this coroutine never suspends and its result is there at
  // once.
  Task<int> later = Doubled(pending.task(), &log, "late");  // already complete: no suspension
  EXPECT_TRUE(later.done());
}

// The Watch is taken before suspending and shares the owner's flag, so the check after co_await
// sees Dispose even after the Lifetime object is gone.
Task<std::string> Guarded(Lifetime* owner, Task<int> work, std::string* touched) {
  auto alive = owner->watch();
  int value = co_await work;
  if (!alive) co_return std::string("cancelled");
  *touched = std::to_string(value);
  co_return std::string("done");
}

TEST(AsyncTest, DeadlineGivesUpAndLateResultsAreDropped) {
  toolkit::testing::EnsureApp();
  FakeAppClock clock;
  Pending<int> slow;
  bool work_finished = false;
  slow.task().Then([&](const int&) { work_finished = true; });
  auto waited = WithDeadline(slow.task(), 2000ms, clock);
  clock.Advance(1999ms);
  EXPECT_FALSE(waited.done());
  // The timer is due at exactly 2000 ms: 1999 ms leaves it pending, and the last 1 ms fires it and
  // completes the wait with nullopt.
  clock.Advance(1ms);
  ASSERT_TRUE(waited.done());
  EXPECT_EQ(waited.result(), std::nullopt);
  slow.Complete(7);  // the work ran on
  DrainEvents();
  EXPECT_TRUE(work_finished);
  // Complete(7) inside WithDeadline's callback returns false because the timeout already completed
  // the wait, so the result stays empty.
  EXPECT_EQ(waited.result(), std::nullopt);

  Pending<int> quick;
  auto in_time = WithDeadline(quick.task(), 2000ms, clock);
  quick.Complete(3);
  DrainEvents();
  EXPECT_EQ(in_time.result(), std::optional<int>(3));
  // Finishing in time stops the deadline timer, which removes it from the fake clock.
  EXPECT_EQ(clock.PendingTimers(), 0u);
}

TEST(AsyncTest, DisposedOwnerIsNotTouched) {
  toolkit::testing::EnsureApp();
  std::string touched;
  Pending<int> work;
  Task<std::string> outcome = [&] {
    auto owner = std::make_unique<Lifetime>();
    auto task = Guarded(owner.get(), work.task(), &touched);
    // Destroying the owner runs Dispose, clearing the shared flag while the coroutine still waits
    // on work.
    owner.reset();
    return task;
  }();
  work.Complete(5);
  DrainEvents();
  EXPECT_EQ(outcome.result(), "cancelled");
  EXPECT_TRUE(touched.empty());
}

TEST(AsyncTest, SleepForUsesTheClock) {
  toolkit::testing::EnsureApp();
  FakeAppClock clock;
  auto slept = SleepFor(clock, 300ms);
  clock.Advance(299ms);
  EXPECT_FALSE(slept.done());
  clock.Advance(1ms);
  EXPECT_TRUE(slept.done());
}

// Counts the end of the coroutine frame it is a local of.
struct FrameEnd {
  int* ended;
  ~FrameEnd() { ++*ended; }
};

Task<int> Forwarded(Task<int> input, int* ended, bool* resumed) {
  FrameEnd end{ended};
  int value = co_await input;
  *resumed = true;
  co_return value;
}

TEST(AsyncTest, ResultThatCanNoLongerArriveReleasesWhatWaitsForIt) {
  toolkit::testing::EnsureApp();
  int ended = 0;
  bool resumed = false;
  auto captured = std::make_shared<int>(0);
  Task<int> outer = [&] {
    Pending<int> never;
    // The callback holds a copy of captured; the use_count check below shows that the abandoned
    // state released it.
    never.task().Then([captured](const int&) {});
    Task<int> inner = Forwarded(never.task(), &ended, &resumed);
    // When the lambda returns, never's last producer goes and abandons its state, destroying
    // inner's frame; inner's promise then abandons its own state, destroying outer's frame.
    return Forwarded(inner, &ended, &resumed);
  }();
  // The last Pending went uncompleted: both frames of the chain are gone, neither resumed.
  DrainEvents();
  EXPECT_EQ(ended, 2);
  EXPECT_FALSE(resumed);
  EXPECT_EQ(captured.use_count(), 1);
  EXPECT_FALSE(outer.done());
}

TEST(AsyncTest, ResumptionTheEventLoopNeverDeliversEndsItsCoroutine) {
  toolkit::testing::EnsureApp();
  // Delivers calls left posted by earlier tests, so the removal below drops only this test's
  // resumption.
  DrainEvents();
  int ended = 0;
  bool resumed = false;
  Pending<int> work;
  Task<int> waiting = Forwarded(work.task(), &ended, &resumed);
  work.Complete(1);
  // What the end of the application object does to the calls still posted to it.
  QCoreApplication::removePostedEvents(QCoreApplication::instance());
  EXPECT_EQ(ended, 1);
  DrainEvents();
  EXPECT_FALSE(resumed);
  EXPECT_FALSE(waiting.done());
}

}  // namespace
}  // namespace ostrevane::app
