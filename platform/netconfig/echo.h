#pragma once

// ICMP echo over IPv4 from a chosen source address and interface, for latency measurement. An
// unprivileged ICMP datagram socket is used when the system's ping group range admits the
// process (net.ipv4.ping_group_range), else a raw ICMP socket when the process may open one.
// Either socket is pinned to the interface before it sends, so the echo never takes a route
// through another interface (a tunnel's).
//
// Thread safety: every call makes and closes its own socket.

#include <chrono>
#include <cstdint>
#include <span>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/netaddr/netaddr.h"

namespace ostrevane::platform::netconfig {

enum class EchoSocket { kAny, kDatagram, kRaw };

struct EchoRequest {
  netaddr::Addr source;       // IPv4, bound before sending
  netaddr::Addr destination;  // IPv4
  uint32_t ifindex = 0;       // the interface the socket is pinned to; 0 pins nothing
  std::span<const uint8_t> payload;
  std::chrono::milliseconds timeout{1500};
  EchoSocket socket = EchoSocket::kAny;  // tests choose one path
};

// The round-trip time of one echo. Errors: "echo unavailable" (no ICMP socket could be made or
// pinned), "no echo reply" (nothing valid arrived within the time-out; kind kDeadlineExceeded),
// "echo canceled" (the context ended first; its kind), "invalid echo reply" (a reply from the
// destination whose data differs from the payload), "echo failed" (sending failed).
[[nodiscard]] Result<std::chrono::microseconds> EchoIPv4(const ContextPtr& ctx, const EchoRequest& request);

}  // namespace ostrevane::platform::netconfig
