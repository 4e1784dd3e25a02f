/*
 * Builds the machine's own ServiceDependencies: detached threads for background work, the
 * physical-network HTTP client factory, discovery, lookups and echoes on the physical network, and
 * the desktop opener. The opener and its mutex are held by shared_ptr inside the openInstaller
 * lambda, so every copy of the returned struct opens installers through one lock.
 */
#include "site-routing/cmd/ostrevane-native/services.h"

#include <mutex>
#include <thread>

#include "platform/process/opener.h"
#include "site-routing/cmd/ostrevane-native/latency_probe.h"
#include "site-routing/cmd/ostrevane-native/site_routing.h"
#include "site-routing/internal/network/resolver.h"

namespace ostrevane::native {

namespace {

// An address literal stands for itself; a name is asked of the physical network's DNS servers.
Result<std::vector<netaddr::Addr>> LookupIPv4(const ContextPtr& ctx, const network::Physical& physical,
                                              const std::string& host) {
  // An address literal is returned without any DNS query.
  if (auto literal = netaddr::Addr::Parse(host)) return std::vector<netaddr::Addr>{*literal};
  return network::Resolver(physical)->LookupFamily(ctx, host, false);
}

}  // namespace

ServiceDependencies DefaultServiceDependencies(std::shared_ptr<WorkerClient> worker) {
  auto opener = std::make_shared<platform::process::DesktopOpener>();
  auto opener_mu = std::make_shared<std::mutex>();
  return {
      .worker = std::move(worker),
      .background = [](std::function<void()> task) { std::thread(std::move(task)).detach(); },
      .httpClients = PhysicalHttpClientFactory(),
      .siteCapability = TunDeviceAvailable,
      .discover = [] { return network::Discover(0); },
      .lookupIPv4 = LookupIPv4,
      .echo = PhysicalEcho,
      // The opener serves one caller at a time.
      .openInstaller = [opener, opener_mu](const std::string& path) {
        std::lock_guard lock(*opener_mu);
        return opener->Open(path);
      },
  };
}

}  // namespace ostrevane::native
