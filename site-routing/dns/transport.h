#pragma once

// How the resolvers reach their servers: a dial function returns a connected kernel socket for a
// network and a destination. The physical network's dialer pins the socket to its interface; the
// tunnel's dialer opens it inside the outbound stack.

#include <functional>
#include <memory>
#include <string_view>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/base/unique_fd.h"
#include "platform/conn/conn.h"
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

// The flows' dial function: a connection for a network ("tcp" or "udp") and a destination, or
// the error of the attempt.
using ConnDialFunc = std::function<Result<std::unique_ptr<platform::conn::Conn>>(
    const ContextPtr& ctx, std::string_view network, const netaddr::AddrPort& to)>;

// "tcp", "tcp4" and "tcp6" are streams; anything else is a datagram network.
inline Network dialNetwork(std::string_view network) {
  return network == "tcp" || network == "tcp4" || network == "tcp6" ? Network::kTcp : Network::kUdp;
}

}  // namespace ostrevane::siterouting
