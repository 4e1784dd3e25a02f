#pragma once

// The path of a flow's new connection. A real destination always goes through the tunnel
// without a lookup; a synthetic one stands for a name, which goes direct (physical DNS, physical
// network) when the policy says so and through the tunnel (tunnel DNS, tunnel) otherwise. A name
// that was given its address while it was direct, and is no longer direct, keeps working through
// the tunnel.
//
// Threads: const after construction; called from every flow at once.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "site-routing/dial/dialers.h"
#include "site-routing/mapping/mapping.h"
#include "site-routing/policy/policy.h"

namespace ostrevane::siterouting {

// Both address families of `name` through `resolver`, keeping in answer order every address
// that is not synthetic, unspecified or multicast (IPv4-mapped ones as IPv4), each with `port`.
// The resolver's error is returned unchanged; nothing kept is "no usable destination".
[[nodiscard]] Result<std::vector<netaddr::AddrPort>> resolveDestination(const ContextPtr& ctx,
                                                                        const StubResolver& resolver,
                                                                        std::string_view name, std::uint16_t port);

struct flowPaths {
  const Mapping* mapping = nullptr;  // outlives the dialer
  const Policy* policy = nullptr;
  dialPath direct;
  dialPath tunnel;
  std::shared_ptr<const StubResolver> physicalResolver;
  std::shared_ptr<const StubResolver> tunnelResolver;
};

class flowDialer {
 public:
  explicit flowDialer(flowPaths paths) : p_(std::move(paths)) {}

  // A connection for `network` to address:port by the path above; ctx bounds the lookup and
  // every attempt together. The destinations are tried in order, the first that stands wins,
  // otherwise the last error. A synthetic address that stands for no name is "unknown
  // synthetic address".
  [[nodiscard]] Result<std::unique_ptr<platform::conn::Conn>> dial(const ContextPtr& ctx, std::string_view network,
                                                                   const netaddr::Addr& address,
                                                                   std::uint16_t port) const;

  const flowPaths& paths() const { return p_; }

 private:
  flowPaths p_;
};

}  // namespace ostrevane::siterouting
