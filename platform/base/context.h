#pragma once

// Cancellable contexts with deadlines and children, on std::stop_source. A context is done when
// it is cancelled, when its deadline passes, or when its parent is done; it stays done. Work that
// blocks watches Token() (std::stop_callback) or waits with SleepFor.
//
// Ownership: contexts are shared; a child keeps its parent alive and is released from it when
// the child is destroyed. The cancel function may be called any number of times from any thread.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "platform/base/clock.h"
#include "platform/base/error.h"

namespace ostrevane {

class Context;
using ContextPtr = std::shared_ptr<Context>;
using CancelFunc = std::function<void()>;

class Context {
 public:
  // The root: never done, no deadline, the system clock.
  static ContextPtr Background();
  static std::pair<ContextPtr, CancelFunc> WithCancel(const ContextPtr& parent);
  // The child's deadline is the earlier of `deadline` and the parent's.
  static std::pair<ContextPtr, CancelFunc> WithDeadline(const ContextPtr& parent, Clock::TimePoint deadline);
  static std::pair<ContextPtr, CancelFunc> WithTimeout(const ContextPtr& parent, Clock::Duration timeout);
  // A root on another clock (tests); children inherit their parent's clock.
  static ContextPtr BackgroundOn(Clock& clock);

  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  bool Done() const { return source_.stop_requested(); }
  std::stop_token Token() const { return source_.get_token(); }
  // Why the context is done (kCanceled or kDeadlineExceeded); empty while it is not.
  std::optional<Error> Err() const;
  std::optional<Clock::TimePoint> Deadline() const { return deadline_; }
  Clock& clock() const { return *clock_; }

  // Blocks until `delay` has passed on the context's clock or the context is done; the error
  // tells which happened first.
  Status SleepFor(Clock::Duration delay) const;

 private:
  explicit Context(Clock& clock);
  void Finish(ErrorKind reason);

  Clock* clock_;
  std::stop_source source_;
  ContextPtr parent_;
  std::optional<std::stop_callback<std::function<void()>>> parent_link_;
  std::optional<Clock::TimePoint> deadline_;
  std::shared_ptr<Timer> timer_;
  mutable std::mutex mu_;
  std::optional<ErrorKind> reason_;  // guarded by mu_
};

}  // namespace ostrevane
