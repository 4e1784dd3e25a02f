#pragma once

// The catalogue of what the broker answers, registered into its handler table. Channels and
// methods served by other parts of the native host (site routing, the service relay, latency
// probes, presence, updates) register their own handlers beside these.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "site-routing/cmd/ostrevane-native/broker.h"
#include "site-routing/cmd/ostrevane-native/worker_client.h"
#include "site-routing/internal/network/physical.h"

namespace ostrevane::native {

struct DispatchDependencies {
  std::shared_ptr<WorkerClient> worker;
  // Starts a presence report in the background; empty: nothing to report yet.
  std::function<void()> refreshPresence;
  std::function<network::PhysicalContextInfo()> physicalContext;
  // The computer's host name; nothing when it cannot be read.
  std::function<std::optional<std::string>()> hostName;
};

// The machine's own: the elevation client, the real physical network and host name.
DispatchDependencies DefaultDispatchDependencies();

// The broker record must outlive every handler call (it does: tasks share it).
void RegisterDispatch(Broker& broker, DispatchDependencies dependencies);

// Per channel, for the tests and for RegisterDispatch.
void RegisterVpnHandlers(Broker& broker, const DispatchDependencies& dependencies);
void RegisterDeviceHandlers(Broker& broker, const DispatchDependencies& dependencies);
void RegisterSessionHandlers(Broker& broker);
void RegisterFixedAnswers(Broker& broker);

// The connection status: the worker's answer, else one made up from whether a connect is
// remembered (the worker-unavailable form) or not (disconnected).
nlohmann::json Snapshot(Broker& broker, WorkerClient& worker, const ContextPtr& ctx);

// The name the service knows this device by: the platform word, " · " and the host name cut to
// its first 110 bytes without splitting a character.
std::string DeviceName(const std::optional<std::string>& host_name);

}  // namespace ostrevane::native
