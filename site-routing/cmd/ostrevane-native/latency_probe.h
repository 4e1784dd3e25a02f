#pragma once

// ostrevane/ping: latency of a batch of server hosts, measured from the physical network with
// one ICMP echo each (four hosts at a time, 1.5 s per host, 6 s per batch), tied to the physical
// network the UI application saw. A batch can be cancelled by its request id; a new batch with
// the id of a running one stops the older one.

#include "site-routing/cmd/ostrevane-native/broker.h"
#include "site-routing/cmd/ostrevane-native/services.h"

namespace ostrevane::native {

inline constexpr std::size_t kMaxProbeHosts = 64;
inline constexpr int kProbeWorkers = 4;
inline constexpr auto kBatchTimeout = std::chrono::seconds(6);
inline constexpr auto kHostTimeout = std::chrono::milliseconds(1500);

void RegisterLatencyProbes(Broker& broker, const ServiceDependencies& deps);

// The echo of the machine: 16 random bytes from the source address, pinned to the physical IPv4
// interface, within 1.5 s or what is left of the context; the round trip in whole milliseconds,
// at least 1.
Result<long long> PhysicalEcho(const ContextPtr& ctx, const network::Physical& physical, const std::string& source,
                               const netaddr::Addr& destination);

}  // namespace ostrevane::native
