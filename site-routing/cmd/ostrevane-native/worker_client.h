#pragma once

// The broker's connection to the elevated worker, as the dispatcher sees it: the four tunnel
// methods of ostrevane/vpn go through Call. The elevation client implements it; until a worker
// has been started it answers status, disconnect and disconnectProfiles itself with the
// disconnected status, without starting anything.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/base/context.h"
#include "platform/base/error.h"

namespace ostrevane::native {

class WorkerClient {
 public:
  virtual ~WorkerClient() = default;
  // Relays one call to the worker (starting it for "connect") and returns its answer; errors of
  // the worker pass through unchanged.
  [[nodiscard]] virtual Result<nlohmann::json> Call(const ContextPtr& ctx, const std::string& channel,
                                                    const std::string& method, const nlohmann::json& args) = 0;
};

// The status the client makes up while no worker is connected.
nlohmann::json DisconnectedStatus();

// A client that never has a worker: the tunnel methods answer the disconnected status, and a
// connect fails "worker_start_failed".
std::shared_ptr<WorkerClient> NewNoWorkerClient();

// The process's elevation client: starts the elevated worker on the first connect and relays to
// it. CloseElevationWorker asks the worker to disconnect (6 s) and ends the client; the broker
// calls it when its input has ended.
std::shared_ptr<WorkerClient> ElevationWorker();
void CloseElevationWorker();

}  // namespace ostrevane::native
