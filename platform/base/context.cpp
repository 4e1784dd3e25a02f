/*
 * A context is done once Finish records a reason and requests stop on its stop_source; the first
 * reason wins. A child follows its parent through a stop_callback on the parent's token, which
 * finishes the child with the parent's reason. A deadline uses a clock timer that holds only a
 * weak reference. SleepFor waits on a condition variable woken either by a clock timer or by a
 * stop callback.
 */
#include "platform/base/context.h"

#include <condition_variable>

namespace ostrevane {

Context::Context(Clock& clock) : clock_(&clock) {}

Context::~Context() {
  // This removes or disarms the pending deadline callback, so the clock does not keep it for a
  // context that is gone.
  if (timer_) timer_->Stop();
}

ContextPtr Context::Background() {
  static ContextPtr root = BackgroundOn(Clock::System());
  return root;
}

ContextPtr Context::BackgroundOn(Clock& clock) { return ContextPtr(new Context(clock)); }

void Context::Finish(ErrorKind reason) {
  {
    std::lock_guard lock(mu_);
    // Later cancels are no-ops, so Err keeps the first reason.
    if (reason_) return;
    reason_ = reason;
  }
  // request_stop runs the registered callbacks (children's links, SleepFor wakers) synchronously,
  // so it is called outside mu_. reason_ is set first, so Err is non-empty whenever Done is true.
  source_.request_stop();
}

std::optional<Error> Context::Err() const {
  std::lock_guard lock(mu_);
  if (!reason_) return std::nullopt;
  return Error::OfKind(*reason_);
}

std::pair<ContextPtr, CancelFunc> Context::WithCancel(const ContextPtr& parent) {
  ContextPtr child(new Context(*parent->clock_));
  // Holding parent_ keeps the raw parent pointer in the link valid. parent_link_ is declared after
  // it, so the link is unregistered before the parent is released.
  child->parent_ = parent;
  child->deadline_ = parent->deadline_;
  std::weak_ptr<Context> weak = child;
  Context* raw = child.get();
  // The parent's reason travels down: a child of an expired context is expired too.
  child->parent_link_.emplace(parent->Token(), std::function<void()>([raw, parent = parent.get()] {
    auto err = parent->Err();
    raw->Finish(err ? err->kind() : ErrorKind::kCanceled);
  }));
  // The weak reference lets callers keep the cancel function without keeping the child alive.
  CancelFunc cancel = [weak] {
    if (auto c = weak.lock()) c->Finish(ErrorKind::kCanceled);
  };
  return {child, cancel};
}

std::pair<ContextPtr, CancelFunc> Context::WithDeadline(const ContextPtr& parent, Clock::TimePoint deadline) {
  auto [child, cancel] = WithCancel(parent);
  // An earlier or equal inherited deadline needs no timer, since the parent's expiry reaches the
  // child through the link. A parent at 120s with a request for 500s keeps 120s.
  if (child->deadline_ && *child->deadline_ <= deadline) return {child, cancel};
  child->deadline_ = deadline;
  std::weak_ptr<Context> weak = child;
  // The timer holds a weak reference because the child holds the timer; a strong one would form a
  // cycle.
  child->timer_ = child->clock_->At(deadline, [weak] {
    if (auto c = weak.lock()) c->Finish(ErrorKind::kDeadlineExceeded);
  });
  return {child, cancel};
}

std::pair<ContextPtr, CancelFunc> Context::WithTimeout(const ContextPtr& parent, Clock::Duration timeout) {
  return WithDeadline(parent, parent->clock_->Now() + timeout);
}

Status Context::SleepFor(Clock::Duration delay) const {
  struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    bool elapsed = false;
  };
  auto waiter = std::make_shared<Waiter>();
  // Waiter is shared so a late timer callback still has valid state after this call returns.
  auto timer = clock_->After(delay, [waiter] {
    std::lock_guard lock(waiter->mu);
    waiter->elapsed = true;
    waiter->cv.notify_all();
  });
  {
    std::stop_callback wake(Token(), [waiter] {
      std::lock_guard lock(waiter->mu);
      waiter->cv.notify_all();
    });
    std::unique_lock lock(waiter->mu);
    waiter->cv.wait(lock, [&] { return waiter->elapsed || Done(); });
    // When both the time and the cancel have happened, the elapsed time wins and the call
    // succeeds.
    if (waiter->elapsed) return Ok();
  }
  // Stopping the timer leaves no pending timer behind after a cancel.
  timer->Stop();
  return std::unexpected(*Err());
}

}  // namespace ostrevane
