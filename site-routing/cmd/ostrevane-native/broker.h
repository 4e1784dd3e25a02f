#pragma once

// The broker: serves the shell's request frames on the program's standard input and answers on
// its standard output, at most 16 requests at once, each under a 120 s context, one response
// frame per request id in completion order.
//
// Threads: one reading loop (the caller of runBroker) and one detached task per accepted request.
// Tasks share the Broker record through a shared pointer, so it outlives every task. When the
// loop ends, tasks already running get up to kDrainTimeout to finish before shut-down goes on
// (their answers may still be lost), so a change a task has begun to store is not cut off by the
// process's exit.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/base/clock.h"
#include "platform/base/context.h"
#include "platform/base/sync.h"
#include "site-routing/cmd/ostrevane-native/dispatcher.h"
#include "site-routing/cmd/ostrevane-native/storage.h"
#include "site-routing/internal/rpc/rpc.h"

namespace ostrevane::native {

inline constexpr std::size_t kMaxNameBytes = 96;
inline constexpr int kRequestSlots = 16;
inline constexpr std::chrono::seconds kRequestTimeout{120};
// Well inside the time the shell waits for the host to exit.
inline constexpr std::chrono::seconds kDrainTimeout{5};

// Shared by all request tasks; lives from the start of serving until the last task has ended.
// Background tasks (presence reports, a site-routing reconnect) keep it too: they may still be
// on their way out when the loop has ended and the process is closing.
struct Broker : std::enable_shared_from_this<Broker> {
  std::unique_ptr<SecureStore> store;
  ContextPtr ctx;      // the broker's lifetime; cancelled when the request loop ends
  CancelFunc cancel;
  std::mutex mu;                   // guards lastArgs
  std::optional<Json> lastArgs;    // deep copy of the latest connect's arguments
  std::atomic<std::uint64_t> generation{0};
  std::mutex presenceMu;           // serialises presence reports
  Dispatcher dispatcher;           // filled before serving starts
};

struct BrokerConfig {
  std::shared_ptr<rpc::Reader> input;
  std::shared_ptr<rpc::Writer> output;
  std::function<Result<std::unique_ptr<SecureStore>>()> openStore;
  Clock* clock = &Clock::System();
  std::chrono::steady_clock::duration requestTimeout = kRequestTimeout;
  std::chrono::steady_clock::duration drainTimeout = kDrainTimeout;  // real time, not `clock`
  // Fills the handler table and starts background work (under broker.ctx) before serving.
  std::function<void(Broker&)> start;
  // Runs after the loop ended and broker.ctx was cancelled: closing the worker connection and
  // the final presence report belong here.
  std::function<void(Broker&)> shutdown;
};

// Returns the exit code: 0 when the input ended cleanly between frames, 1 for any other read or
// decode failure, 2 when the state store could not be opened (no input is read then).
int runBroker(const BrokerConfig& config);

}  // namespace ostrevane::native
