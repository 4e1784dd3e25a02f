#pragma once

// Preparing the AmneziaWG settings text for the tunnel device: every "endpoint=" line is
// rewritten to a literal address and port, so the peer's host name is resolved outside the
// tunnel, through the physical network's own DNS servers, and only a literal address reaches the
// device.

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/netaddr/netaddr.h"

namespace ostrevane::tunnel {

// What preparing the settings needs of the physical network: which address families it has an
// interface for, and its pinned resolver. The physical network implements it over its discovery
// and resolver; tests use a fake.
class EndpointResolver {
 public:
  virtual ~EndpointResolver() = default;

  // The physical network has an IPv4 (IPv6) interface: its IPv4 (IPv6) interface index is not 0.
  virtual bool HasIPv4() const = 0;
  virtual bool HasIPv6() const = 0;

  // The addresses of `host` in the order of the answer, both families asked for, through the
  // physical network's DNS servers over sockets pinned to its interfaces. Ends early with an
  // error when `ctx` is done.
  [[nodiscard]] virtual Result<std::vector<netaddr::Addr>> LookupHost(const ContextPtr& ctx,
                                                                      std::string_view host) = 0;
};

// The settings text with each "endpoint=<host>:<port>" line (an IPv6 host in brackets) replaced
// by "endpoint=" and the address and port in canonical form. A literal host is used without a
// lookup; a name is resolved and the first address of a family the network has an interface for
// is taken. IPv4-mapped addresses count as IPv4. Fails with "invalid peer address", "invalid peer
// port" (not 1 to 65535), "peer address unavailable" (failed lookup, no usable address, or an
// unspecified, multicast or synthetic one) or, after all lines, "exactly one tunnel peer
// required" unless exactly one line begins with "public_key=".
[[nodiscard]] Result<std::string> resolveSettings(const ContextPtr& ctx, std::string_view settings,
                                                  EndpointResolver& network);

}  // namespace ostrevane::tunnel
