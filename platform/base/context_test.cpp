/*
 * Tests contexts on a FakeClock, so deadlines fire only when Advance moves time. Sleeping threads
 * are synchronized with the test through WaitForTimers, and the last test uses the system clock
 * with a real 20 ms deadline.
 */
#include "platform/base/context.h"

#include <thread>

#include <gtest/gtest.h>

namespace ostrevane {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, CancelReachesChildrenButNotParent) {
  FakeClock clock;
  auto root = Context::BackgroundOn(clock);
  auto [parent, cancel_parent] = Context::WithCancel(root);
  auto [child, cancel_child] = Context::WithCancel(parent);
  auto [sibling, cancel_sibling] = Context::WithCancel(parent);

  cancel_child();
  EXPECT_TRUE(child->Done());
  EXPECT_FALSE(parent->Done());
  EXPECT_FALSE(sibling->Done());

  cancel_parent();
  EXPECT_TRUE(sibling->Done());
  EXPECT_TRUE(sibling->Err()->Is(ErrorKind::kCanceled));
  EXPECT_FALSE(root->Done());
}

TEST(ContextTest, DeadlineFiresOnTheFakeClockAndPassesItsReasonDown) {
  FakeClock clock;
  auto root = Context::BackgroundOn(clock);
  auto [ctx, cancel] = Context::WithTimeout(root, 120s);
  auto [child, cancel_child] = Context::WithCancel(ctx);
  auto [later, cancel_later] = Context::WithTimeout(ctx, 500s);
  // The 500s request is capped at the parent's 120s deadline, so both report the same time.
  EXPECT_EQ(later->Deadline(), ctx->Deadline());  // never later than the parent's

  clock.Advance(119s);
  EXPECT_FALSE(ctx->Done());
  // The deadline fires at exactly 120s, because Advance runs timers whose time is at or before its
  // target.
  clock.Advance(1s);
  ASSERT_TRUE(ctx->Done());
  EXPECT_TRUE(ctx->Err()->Is(ErrorKind::kDeadlineExceeded));
  // The child was never given a deadline; it gets kDeadlineExceeded through the parent's Err in
  // its link.
  EXPECT_TRUE(child->Err()->Is(ErrorKind::kDeadlineExceeded));

  cancel();  // later cancels keep the first reason
  EXPECT_TRUE(ctx->Err()->Is(ErrorKind::kDeadlineExceeded));
}

TEST(ContextTest, SleepForEndsOnTimeOrOnCancel) {
  FakeClock clock;
  auto root = Context::BackgroundOn(clock);
  auto [ctx, cancel] = Context::WithCancel(root);

  std::thread sleeper([&] { EXPECT_TRUE(ctx->SleepFor(10s).has_value()); });
  // Waiting until SleepFor has armed its timer keeps Advance from running first; otherwise the
  // timer would sit at now+10s and never be reached.
  clock.WaitForTimers(1);
  clock.Advance(10s);
  sleeper.join();

  std::thread canceled([&] {
    auto slept = ctx->SleepFor(1h);
    ASSERT_FALSE(slept.has_value());
    EXPECT_TRUE(slept.error().Is(ErrorKind::kCanceled));
  });
  // No timer is pending after the first sleep, so one pending timer means the second SleepFor has
  // armed.
  clock.WaitForTimers(1);
  cancel();
  canceled.join();
  // A cancelled SleepFor stops its own timer, and a WithCancel context has no deadline timer.
  EXPECT_EQ(clock.PendingTimers(), 0u);
}

TEST(ContextTest, SystemClockDeadlineFires) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 20ms);
  auto slept = ctx->SleepFor(10s);
  ASSERT_FALSE(slept.has_value());
  EXPECT_TRUE(slept.error().Is(ErrorKind::kDeadlineExceeded));
}

}  // namespace
}  // namespace ostrevane
