#pragma once

// How the resolvers reach their servers: a dial function returns a connected kernel socket for a
// network and a destination. The physical network's dialer pins the socket to its interface; the
// tunnel's dialer opens it inside the outbound stack.

#include <functional>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/base/unique_fd.h"
#include "platform/netaddr/netaddr.h"

namespace ostrevane::siterouting {

enum class Network {
  kTcp,  // a connected stream socket
  kUdp,  // a connected datagram socket
};

// Returns a connected, non-blocking socket, or the error of the attempt.
using DialFunc = std::function<Result<UniqueFd>(const ContextPtr& ctx, Network network, const netaddr::AddrPort& to)>;

// A dial function with the server already chosen by the callee.
using ServerDialFunc = std::function<Result<UniqueFd>(const ContextPtr& ctx, Network network)>;

}  // namespace ostrevane::siterouting
