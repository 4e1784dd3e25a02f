#pragma once

// The physical network: the interfaces that carry the default routes, not the tunnel. One
// discovery describes it by interface indexes, a source address, DNS servers, a transport kind
// and an identity; the rest of the system uses it directly while a tunnel is up by pinning
// sockets to its interfaces (Protect, Dialer), resolving through its own DNS servers (Resolver)
// and talking HTTPS over both (NewPhysicalHTTPClient).
//
// On Linux the interface index stands in the LUID slots and is also the IPv6 interface index.
// Every call reads the system anew; a Physical never changes once made and may be shared by any
// number of threads.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/netconfig/read.h"

namespace ostrevane::network {

struct Physical {
  uint32_t IPv4Index = 0;  // 0 when there is no IPv4 default route
  uint32_t IPv6Index = 0;  // 0 when there is no IPv6 default route
  uint64_t IPv4LUID = 0;
  uint64_t IPv6LUID = 0;
  std::string SourceIPv4;  // first IPv4 unicast address of the IPv4 adapter, dotted; may be empty
  std::vector<std::string> DNS;
  std::string Transport;  // "wifi", "mobile" or "ethernet"
  std::string Identity;   // "windows-" and 24 lower-case hex digits
};

struct DiscoverOptions {
  platform::netconfig::DnsSources dns;
  // Used when the IPv4 adapter lists no DNS server.
  std::vector<std::string> fallback_dns = {"1.1.1.1", "9.9.9.9"};
  // NetworkManager's connection UUID names the network when it is known.
  bool connection_uuid = true;
};

// Errors: "physical network unavailable" (the links or addresses could not be read), "physical
// routes unavailable" (the routes could not be read), "no physical network" (no default route
// qualifies). `excluded_luid` (the tunnel adapter's) never counts; 0 excludes nothing.
[[nodiscard]] Result<Physical> Discover(uint64_t excluded_luid, const DiscoverOptions& options = {});

struct PhysicalContextInfo {
  std::string identity;           // "" on failure
  std::string transport;          // "unknown" on failure
  std::optional<Error> error;     // the discovery's error
};
PhysicalContextInfo PhysicalContext(const DiscoverOptions& options = {});

// 64 lower-case hex digits of the SHA-256 of the text's bytes.
std::string Fingerprint(std::string_view text);

// Binds a not yet connected socket to the physical interface of its family; false when the
// family has no physical interface or the option could not be set.
bool Protect(const Physical& physical, int fd);

}  // namespace ostrevane::network
