#pragma once

// A private network namespace and the one thread that lives in it. Sockets, netlink and the
// namespace's sysctls belong to the namespace of the thread that opens them, so everything that
// must be made inside runs on this thread (Run); what it makes works from any thread afterwards.
//
// Lifetime: the namespace has no name and no mount; the kernel removes it (with its links,
// routes and rules) once its thread has ended and the last descriptor made inside is closed, also
// when the process dies.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/base/error.h"

namespace ostrevane::platform::netstack {

class NetNamespace {
 public:
  // Starts the thread and moves it into a new network namespace (needs CAP_SYS_ADMIN).
  [[nodiscard]] static Result<std::unique_ptr<NetNamespace>> Create();
  ~NetNamespace();

  // Runs fn on the namespace's thread and returns its result; nothing once stopped.
  template <typename F>
  auto Run(F&& fn) -> std::optional<decltype(fn())> {
    std::optional<decltype(fn())> result;
    runTask([&] { result.emplace(fn()); });
    return result;
  }

  // Run for functions that return a Result: a stopped namespace fails with kClosed.
  template <typename F>
  auto RunResult(F&& fn) -> decltype(fn()) {
    auto result = Run(std::forward<F>(fn));
    if (!result) return std::unexpected(Error("stack closed", ErrorKind::kClosed));
    return std::move(*result);
  }

  // Ends the thread after the tasks already queued; later Runs do nothing. The destructor stops
  // and joins.
  void Stop();

 private:
  NetNamespace() = default;
  void runTask(std::function<void()> task);
  void Routine(std::stop_token stop, int* setup_errno);

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;  // guarded by mu_
  bool started_ = false;                     // guarded by mu_
  bool stopped_ = false;                     // guarded by mu_
  std::jthread thread_;
};

}  // namespace ostrevane::platform::netstack
