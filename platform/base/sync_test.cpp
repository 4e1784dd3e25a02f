/*
 * Exercises the sync helpers: a slot pool refusing beyond its capacity and refilling on release, a
 * closed queue that wakes a blocked Push yet still yields what it held, and Once running its
 * function a single time across eight threads.
 */
#include "platform/base/sync.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ostrevane {
namespace {

TEST(SyncTest, SlotPoolRefusesBeyondCapacityAndRefillsOnRelease) {
  SlotPool pool(2);
  auto a = pool.TryAcquire();
  auto b = pool.TryAcquire();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(pool.TryAcquire());
  // Destroying the held slot through reset gives its place back to the pool.
  a.reset();
  EXPECT_TRUE(pool.TryAcquire());
  EXPECT_EQ(pool.Free(), 1);  // the temporary slot above was given back
}

TEST(SyncTest, QueueDrainsAfterCloseAndWakesBlockedPush) {
  BlockingQueue<int> q(1);
  ASSERT_TRUE(q.Push(1));
  EXPECT_FALSE(q.TryPush(2));
  std::thread blocked([&] { EXPECT_FALSE(q.Push(3)); });
  // The sleep only makes it likely that Push is already blocked when Close runs; if it is not,
  // Push still returns false.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  q.Close();
  blocked.join();
  EXPECT_EQ(q.Pop(), 1);
  EXPECT_EQ(q.Pop(), std::nullopt);
}

TEST(SyncTest, WaitGroupAndOnce) {
  WaitGroup wg;
  Once once;
  std::atomic<int> runs{0};
  std::vector<std::jthread> threads;
  for (int i = 0; i < 8; ++i) {
    wg.Add();
    threads.emplace_back([&] {
      once.Do([&] { runs++; });
      wg.Done();
    });
  }
  wg.Wait();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_TRUE(wg.WaitFor(std::chrono::seconds(0)));
  wg.Add();
  // One task is added with no matching Done, so the short wait times out.
  EXPECT_FALSE(wg.WaitFor(std::chrono::milliseconds(10)));
  std::jthread done([&] { wg.Done(); });
  EXPECT_TRUE(wg.WaitFor(std::chrono::seconds(30)));
}

}  // namespace
}  // namespace ostrevane
