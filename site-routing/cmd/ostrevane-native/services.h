#pragma once

// What the broker's larger services (site routing, the service relay, latency probes, presence
// reports, updates) need from the machine, gathered in one place so that tests can replace any
// of it. The defaults are the machine's own.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/netaddr/netaddr.h"
#include "site-routing/cmd/ostrevane-native/service_relay.h"
#include "site-routing/cmd/ostrevane-native/worker_client.h"
#include "site-routing/internal/network/physical.h"

namespace ostrevane::native {

struct ServiceDependencies {
  std::shared_ptr<WorkerClient> worker;
  // Runs a task in the background; the default gives it a thread of its own.
  std::function<void(std::function<void()>)> background;
  HttpClientFactory httpClients;
  // Site routing can work here: the machine offers TUN devices.
  std::function<bool()> siteCapability;
  // Latency probes: the physical network now, its IPv4 addresses for a host, one echo (round trip
  // in milliseconds).
  std::function<Result<network::Physical>()> discover;
  std::function<Result<std::vector<netaddr::Addr>>(const ContextPtr&, const network::Physical&, const std::string&)>
      lookupIPv4;
  std::function<Result<long long>(const ContextPtr&, const network::Physical&, const std::string& source,
                                  const netaddr::Addr& destination)>
      echo;
  // Hands a verified installer to the desktop's opener.
  std::function<Status(const std::string& path)> openInstaller;
};

// The machine's own; `worker` is the broker's worker client.
ServiceDependencies DefaultServiceDependencies(std::shared_ptr<WorkerClient> worker);

}  // namespace ostrevane::native
