#pragma once

// The UI application's asynchronous runtime on Qt's event loop, GUI thread only.
//
// Task<T> is an eagerly started coroutine, and also the shared handle to its result: copies of a
// Task share one result, and any number of coroutines may co_await it. When a result arrives,
// every waiter is resumed from the event loop, never inside the call that completed it, so code
// that completes a result and then updates its own state is never observed half-way.
// Pending<T> is the producer's side for results that no coroutine computes (timers, replies).
//
// A suspended coroutine is owned by the result it waits for, and then by its resumption on the
// event loop. A result whose producers are all gone uncompleted (the coroutine computing it was
// destroyed, every copy of its Pending dropped: a timer that never fires, a reply that never
// comes because the application is ending) can never arrive: its waiting coroutines are destroyed
// without being resumed and its callbacks released. A resumption the event loop never delivers
// (the application object went first) destroys its coroutine the same way. So work still in
// flight never keeps itself alive in a cycle of coroutine frames and results.
//
// Rules for coroutines here (g++ 12): take parameters by value and never write capturing
// coroutine lambdas; after every co_await check the owner's Lifetime before touching it.

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace ostrevane::app {

namespace detail {

// Runs fn on the event loop of the application object.
inline void Post(std::function<void()> fn) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

// A suspended coroutine on its way back: resumed once, or destroyed with the posted call when
// the event loop never delivers it.
class Resumption {
 public:
  explicit Resumption(std::coroutine_handle<> handle) : handle_(handle) {}
  Resumption(const Resumption&) = delete;
  Resumption& operator=(const Resumption&) = delete;
  ~Resumption() {
    if (handle_) handle_.destroy();
  }
  void Resume() { std::exchange(handle_, {}).resume(); }

 private:
  std::coroutine_handle<> handle_;
};

template <typename T>
struct SharedState {
  std::optional<T> value;
  std::vector<std::coroutine_handle<>> waiters;
  std::vector<std::function<void(const T&)>> callbacks;

  bool Complete(T result) {
    if (value) return false;
    value.emplace(std::move(result));
    for (auto handle : std::exchange(waiters, {})) {
      Post([resumption = std::make_shared<Resumption>(handle)] { resumption->Resume(); });
    }
    for (auto& callback : std::exchange(callbacks, {})) {
      Post([callback = std::move(callback), self = this] { callback(*self->value); });
    }
    return true;
  }

  // No producer is left and no value came: the waiters are destroyed, the callbacks released.
  // The caller holds the state, which destroying a waiter may otherwise release.
  void Abandon() {
    if (value) return;
    auto handles = std::exchange(waiters, {});
    std::exchange(callbacks, {}).clear();
    for (auto handle : handles) handle.destroy();
  }
};

// The right to complete a state, shared by the copies of one Pending.
template <typename T>
struct Producer {
  std::shared_ptr<SharedState<T>> state = std::make_shared<SharedState<T>>();
  Producer() = default;
  Producer(const Producer&) = delete;
  Producer& operator=(const Producer&) = delete;
  ~Producer() { state->Abandon(); }
};

}  // namespace detail

template <typename T>
class Task;

// Completes a Task from outside a coroutine. Only the first completion counts.
template <typename T>
class Pending {
 public:
  Pending() : producer_(std::make_shared<detail::Producer<T>>()) {}
  bool Complete(T value) const { return producer_->state->Complete(std::move(value)); }
  bool done() const { return producer_->state->value.has_value(); }
  Task<T> task() const { return Task<T>(producer_->state); }

 private:
  std::shared_ptr<detail::Producer<T>> producer_;
};

template <typename T>
class Task {
 public:
  struct promise_type {
    std::shared_ptr<detail::SharedState<T>> state = std::make_shared<detail::SharedState<T>>();
    // Destroyed before its co_return: the coroutine will never produce its result.
    ~promise_type() { state->Abandon(); }
    Task get_return_object() { return Task(state); }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_value(T value) { state->Complete(std::move(value)); }
    void unhandled_exception() { std::terminate(); }
  };

  explicit Task(std::shared_ptr<detail::SharedState<T>> state) : state_(std::move(state)) {}

  static Task Ready(T value) {
    Pending<T> pending;
    pending.Complete(std::move(value));
    return pending.task();
  }

  bool done() const { return state_->value.has_value(); }
  // The result once done; only valid while done() holds.
  const T& result() const { return *state_->value; }

  // Calls fn with the result from the event loop (also when the result is already there).
  void Then(std::function<void(const T&)> fn) const {
    if (state_->value) {
      detail::Post([fn = std::move(fn), state = state_] { fn(*state->value); });
    } else {
      state_->callbacks.push_back(
          [fn = std::move(fn), keep = state_](const T& value) { fn(value); });
    }
  }

  bool await_ready() const noexcept { return state_->value.has_value(); }
  void await_suspend(std::coroutine_handle<> handle) const { state_->waiters.push_back(handle); }
  T await_resume() const { return *state_->value; }

 private:
  std::shared_ptr<detail::SharedState<T>> state_;
};

// The result type of coroutines that complete without a value.
struct Done {
  bool operator==(const Done&) const = default;
};

}  // namespace ostrevane::app
