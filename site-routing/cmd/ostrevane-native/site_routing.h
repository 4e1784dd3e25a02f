#pragma once

// ostrevane/site_routing: the stored site-routing settings (read, normalised, validated, stored),
// the refusal while a connection is being prepared, and the background reconnect that applies a
// change to a running tunnel.

#include <functional>

#include <nlohmann/json.hpp>

#include "site-routing/cmd/ostrevane-native/broker.h"
#include "site-routing/cmd/ostrevane-native/services.h"

namespace ostrevane::native {

inline constexpr std::size_t kMaxExcludedDomains = 256;

// `sites`: the stored settings as carried in connect arguments ({enabled, bypassRussianDomains,
// excludedDomains}); an unreadable store: site_routing_storage.
[[nodiscard]] Result<nlohmann::json> StoredSiteRouting(SecureStore& store);

// True when /dev/net/tun is a character device.
bool TunDeviceAvailable();

// `refreshPresence` runs after each background reconnect.
void RegisterSiteRoutingHandlers(Broker& broker, const ServiceDependencies& deps, std::function<void()> refreshPresence);

}  // namespace ostrevane::native
