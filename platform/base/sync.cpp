/*
 * Implements WaitGroup as one mutex-guarded counter with a condition variable. Done wakes every
 * waiter once the count is zero or below, and the waits recheck that under the lock.
 */
#include "platform/base/sync.h"

namespace ostrevane {

void WaitGroup::Add(int n) {
  std::lock_guard lock(mu_);
  count_ += n;
}

void WaitGroup::Done() {
  std::lock_guard lock(mu_);
  if (--count_ <= 0) zero_.notify_all();
}

void WaitGroup::Wait() {
  std::unique_lock lock(mu_);
  zero_.wait(lock, [&] { return count_ <= 0; });
}

bool WaitGroup::WaitFor(std::chrono::steady_clock::duration limit) {
  std::unique_lock lock(mu_);
  return zero_.wait_for(lock, limit, [&] { return count_ <= 0; });
}

}  // namespace ostrevane
