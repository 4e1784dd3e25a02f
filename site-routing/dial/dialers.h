#pragma once

// The engine's two paths out. Each path is a dial function for the flows (connections) and the
// same dial as bare sockets for its name resolver:
//   direct  over the physical network: 12 s connect time-out, 30 s TCP keep-alive, and every new
//           socket handed to the protector before it connects ("socket protection failed" when
//           it refuses);
//   tunnel  through the outbound stack, whose packets the tunnel device carries.
// Each resolver is a stub of our own over its path's servers on port 53 with a round-robin
// counter of its own.
//
// Threads: everything here is const after construction and safe from any number of flows.

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "site-routing/dns/stub_resolver.h"
#include "site-routing/dns/transport.h"
#include "site-routing/stack/packet_stack.h"

namespace ostrevane::siterouting {

// Sees every socket of a direct connection before it connects; false refuses the socket.
using SocketProtector = std::function<bool(int fd)>;

inline constexpr Clock::Duration kDirectConnectTimeout = std::chrono::seconds(12);
inline constexpr std::chrono::seconds kDirectKeepAlive{30};

struct dialPath {
  ConnDialFunc dial;  // connections of the flows, the DNS proxy and the probe
  DialFunc socket;    // the same dial as bare sockets (the resolver's transport)
};

[[nodiscard]] dialPath directDialer(SocketProtector protector);
[[nodiscard]] dialPath tunnelDialer(std::shared_ptr<packetStack> outbound);

// A resolver over `servers` reached with `dial`; without servers every lookup fails with "DNS
// server unavailable".
[[nodiscard]] std::shared_ptr<const StubResolver> newPathResolver(std::vector<netaddr::Addr> servers, DialFunc dial);

// A connection over a connected socket of ours (the connection owns it from now on).
[[nodiscard]] Result<std::unique_ptr<platform::conn::Conn>> adoptSocket(Result<UniqueFd> socket);

}  // namespace ostrevane::siterouting
