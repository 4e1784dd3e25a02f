#pragma once

// The address of a UDP peer as the tunnel device and its binds see it: an IPv4 or IPv6 address
// and a port. A plain fixed-size value (no string inside, unlike netaddr::AddrPort), cheap to copy,
// so it travels with every datagram on the hot path; it converts to and from netaddr::AddrPort.

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/netaddr/netaddr.h"

namespace ostrevane::platform::awg {

class Endpoint {
 public:
  Endpoint() = default;
  static Endpoint V4(std::array<std::uint8_t, 4> addr, std::uint16_t port);
  static Endpoint V6(std::array<std::uint8_t, 16> addr, std::uint16_t port);

  // "a.b.c.d:port" or "[v6]:port"; the port must be 1..65535 and nothing may follow it.
  static Result<Endpoint> Parse(std::string_view text);
  // AF_INET or AF_INET6 socket addresses; anything else gives an empty endpoint.
  static Endpoint FromSockaddr(const sockaddr* addr, socklen_t len);
  // The same endpoint in the program's address types (a zone is dropped: peers have none).
  static Endpoint FromAddrPort(const netaddr::AddrPort& ap);
  netaddr::AddrPort ToAddrPort() const;
  // Fills `out` and returns its length (0 for an empty endpoint).
  socklen_t ToSockaddr(sockaddr_storage* out) const;

  bool valid() const { return family_ != 0; }
  bool is_v4() const { return family_ == AF_INET; }
  bool is_v6() const { return family_ == AF_INET6; }
  int family() const { return family_; }
  std::uint16_t port() const { return port_; }
  // Network-order address bytes: the first 4 for IPv4, all 16 for IPv6.
  const std::array<std::uint8_t, 16>& bytes() const { return addr_; }
  std::size_t addr_len() const { return is_v4() ? 4 : 16; }
  // The form Parse reads; empty for an empty endpoint.
  std::string ToString() const;

  bool operator==(const Endpoint&) const = default;

 private:
  std::array<std::uint8_t, 16> addr_{};
  std::uint16_t port_ = 0;
  std::uint8_t family_ = 0;
};

}  // namespace ostrevane::platform::awg
