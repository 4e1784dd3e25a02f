#pragma once

#include "site-routing/internal/network/select.h"

namespace ostrevane::network {

// The machine's links, addresses and default routes, with DNS servers and network GUIDs for the
// links that carry a default route. Errors: "physical network unavailable" and "physical routes
// unavailable".
[[nodiscard]] Result<Snapshot> ReadSnapshot(const DiscoverOptions& options);

// The network GUID of a link: NetworkManager's connection UUID when known, else a digest of the
// link's name and hardware address, which stays the same as long as they do.
std::string NetworkGuid(const platform::netconfig::LinkInfo& link, const std::optional<std::string>& uuid);

}  // namespace ostrevane::network
