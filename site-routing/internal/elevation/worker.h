#pragma once

// The elevated worker: started by the broker's elevation client, it checks that it runs as root
// and that the process that connects is the broker that started it (the pid it was given, the
// same executable, the same user at start and at connect time, and the nonce the broker passed
// it in private), prepares the per-machine protected folder, registers the broker with the
// firewall and serves the tunnel methods on its socket, at most 12 at a time, until the socket
// closes or the broker exits. Whichever way it ends after the start, it tears the tunnel down.
//
// Threads: the caller's (checks, then the request loop), a watchdog on the broker's pidfd, one
// task per request.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "site-routing/internal/rpc/rpc.h"
#include "site-routing/internal/tunnel/engine.h"
#include "site-routing/internal/tunnel/manager.h"

namespace ostrevane::elevation {

inline constexpr int kWorkerSlots = 12;
inline constexpr const char* kRunFolder = "/run/ostrevane";

// The tunnel a worker serves; the manager goes first when it is destroyed.
struct WorkerTunnel {
  std::shared_ptr<void> keep;  // what the manager uses (the firewall), destroyed after it
  std::unique_ptr<tunnel::Manager> manager;
};

struct WorkerOptions {
  std::string runFolder = kRunFolder;      // the socket goes into <runFolder>/pipes
  std::string stateRoot = "/var/lib";      // where the per-machine folder lives
  std::chrono::milliseconds acceptLimit{40'000};
  std::chrono::milliseconds helloLimit{5'000};
  int nonceFd = 0;  // where a nonce of "-" is read from
  // Registers the authenticated broker (uid text and pid) and makes the tunnel for the folder;
  // a failure ends the worker. Empty: the machine's firewall and a manager over `engines`.
  std::function<Result<WorkerTunnel>(const std::string& uid_text, pid_t pid, const std::string& state_path)> start;
  tunnel::EngineFactory engines;  // runWorker: the site-routing engine
};

// 42 characters: "Ostrevane-" and 32 hexadecimal digits of either case.
bool validPipeName(const std::string& name);

// Returns the exit code: 2 when a start check failed, 0 when the socket or the broker went away
// after a successful start. `nonce` "-" is read from options.nonceFd.
int RunWorker(const WorkerOptions& options, const std::string& pipe, std::uint64_t clientPid, std::string nonce);
// With the machine's defaults.
int runWorker(const std::string& pipe, std::uint64_t clientPid, const std::string& nonce);

// One request after the hello: the tunnel methods of ostrevane/vpn; anything else "unsupported".
[[nodiscard]] Result<nlohmann::json> dispatch(const ContextPtr& lifetime, tunnel::Manager& manager,
                                              const rpc::Request& request);

}  // namespace ostrevane::elevation
