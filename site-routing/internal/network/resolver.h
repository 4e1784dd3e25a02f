#pragma once

#include <memory>

#include "site-routing/dns/stub_resolver.h"
#include "site-routing/internal/network/physical.h"

namespace ostrevane::network {

// A stub resolver whose queries go to the physical network's DNS servers over pinned sockets,
// with a round-robin counter of its own. Without servers every lookup fails with "physical DNS
// unavailable".
std::shared_ptr<const siterouting::StubResolver> Resolver(const Physical& physical,
                                                          siterouting::ResolverOptions options = {});

}  // namespace ostrevane::network
