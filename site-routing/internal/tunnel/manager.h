#pragma once

// The tunnel manager: brings one tunnel profile up and down on the machine and reports the
// connection's status. It owns everything a connection holds (the tunnel lock, the adapter with
// its addresses, DNS and routes, the firewall set, the engine) and answers every call with a
// status; only malformed connect arguments are errors. A later request always wins over one in
// progress, and a watcher rebuilds the engine when the physical network changes under a live
// connection.
//
// Threads: Status, Connect and Disconnect may be called from any number of threads at once.
// Locks: opMu_ (a whole connect, disconnect or reconnection) before mu_ (the state, held only
// briefly), never the reverse; mu_ is never held across a call into the system except the
// engine's GetConfig, so Status never waits for an operation in progress.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "site-routing/internal/tunnel/records.h"
#include "site-routing/internal/tunnel/runtime.h"
#include "site-routing/internal/tunnel/status.h"
#include "site-routing/internal/tunnel/system.h"

namespace ostrevane::tunnel {

inline constexpr const char* kJournalName = "site-map-v2.jsonl";
inline constexpr const char* kMarkerName = "site-map-created";
// Internal reason of a probe that passed without a fresh handshake, or over a failed adapter.
inline constexpr const char* kVerificationFailed = "authenticated tunnel verification failed";

struct ManagerOptions {
  Clock::Duration watchInterval = std::chrono::seconds(2);
  Clock::Duration retryWait = std::chrono::seconds(1);
  Clock::Duration probeTimeout = std::chrono::seconds(14);
  int reconnectTries = 4;
  // Milliseconds since 1970-01-01 UTC, for the handshake check.
  std::function<std::int64_t()> nowMillis;
};

class Manager {
 public:
  // Starts the network watcher. `statePath` holds the mapping journal and its marker.
  static std::unique_ptr<Manager> New(std::string statePath, std::unique_ptr<TunnelSystem> system,
                                      ManagerOptions options = {});
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  StatusSnapshot Status();
  // `ctx` bounds the attempt (the worker's lifetime, not a request's).
  [[nodiscard]] Result<StatusSnapshot> Connect(const ContextPtr& ctx, const ConnectArgs& args);
  // An empty id always tears down; another connect's id only answers the status unconfirmed.
  StatusSnapshot Disconnect(const std::string& requestId);
  // Once: stops the watcher and tears the connection down; later connects do nothing.
  void Close();
  // How many calls have claimed the connection so far (each connect, and each disconnect that
  // tears down): the newest claim wins. A caller that starts several at once orders them by it.
  std::uint64_t Claims() const { return intent_.load(); }

 private:
  Manager(std::string statePath, std::unique_ptr<TunnelSystem> system, ManagerOptions options);

  void setStage(std::string_view stage, std::string_view detail);
  StatusSnapshot fail(std::string_view detail);
  StatusSnapshot failContext(const ContextPtr& attempt, std::string_view detail);
  StatusSnapshot statusLocked();
  // Steps from the discovery to the engine; the attempt is this connect's.
  StatusSnapshot connectLocked(const ContextPtr& attempt, const ParsedRuntime& parsed);
  ostrevane::Status startEngine(const ContextPtr& attempt, const network::Physical& physical);
  // Closes the engine and takes routes, addresses and (unless `keepDns`) DNS off the adapter;
  // keeps the adapter, the firewall and the lock.
  void unwindOnAdapter(bool keepDns);
  void cleanup();
  void closeEngineLeftBy();
  void watchNetwork();
  void reconnect(std::uint64_t seenIntent);

  std::mutex opMu_;
  std::mutex mu_;
  const std::string statePath_;
  StatusSnapshot snapshot_;                 // guarded by mu_
  CancelFunc cancel_;                       // guarded by mu_
  std::shared_ptr<Engine> engine_;          // guarded by mu_
  std::unique_ptr<platform::tun::Adapter> adapter_;  // opMu_ only
  std::uint64_t luid_ = 0;                  // guarded by mu_
  std::unique_ptr<TunnelLock> lock_;        // opMu_ only
  ParsedRuntime config_;                    // guarded by mu_
  ConnectArgs args_;                        // guarded by mu_
  std::optional<network::Physical> physical_;  // guarded by mu_
  ContextPtr done_;
  CancelFunc closeDone_;
  std::once_flag closeOnce_;
  std::atomic<std::uint64_t> intent_{0};
  std::string intentRequestID_;             // guarded by mu_

  std::unique_ptr<TunnelSystem> system_;
  ManagerOptions options_;
  std::jthread watcher_;
};

}  // namespace ostrevane::tunnel
