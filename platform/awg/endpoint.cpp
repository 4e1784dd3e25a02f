/*
 * Converts endpoints between text, socket addresses and netaddr::AddrPort. Parse splits bracketed
 * text at the closing bracket, which must be followed directly by a colon, and other text at its
 * last colon. The port must be decimal 1..65535 with nothing after it, and the host must be a
 * numeric address that inet_pton reads. A family of zero marks the empty endpoint, and every
 * converter maps it to an empty or zero result.
 */
#include "platform/awg/endpoint.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace ostrevane::platform::awg {

Endpoint Endpoint::V4(std::array<std::uint8_t, 4> addr, std::uint16_t port) {
  Endpoint e;
  std::memcpy(e.addr_.data(), addr.data(), 4);
  e.port_ = port;
  e.family_ = AF_INET;
  return e;
}

Endpoint Endpoint::V6(std::array<std::uint8_t, 16> addr, std::uint16_t port) {
  Endpoint e;
  e.addr_ = addr;
  e.port_ = port;
  e.family_ = AF_INET6;
  return e;
}

namespace {

Result<std::uint16_t> parsePort(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit, so "80x" leaves end short and is refused; "65536"
  // parses but fails the range check, and an empty port fails too.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
    return Fail("invalid endpoint port");
  return static_cast<std::uint16_t>(value);
}

}  // namespace

Result<Endpoint> Endpoint::Parse(std::string_view text) {
  // Anything longer than 64 characters is refused before the host is copied.
  if (text.size() > 64) return Fail("invalid endpoint");
  std::string host;
  std::string_view port_text;
  bool v6 = false;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    // The bracket must be followed by a colon: "[2001:db8::1]443" and "[::1]" are both refused
    // here.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return Fail("invalid endpoint");
    host = std::string(text.substr(1, close - 1));
    port_text = text.substr(close + 2);
    v6 = true;
  } else {
    // The last colon splits "2001:db8::1:443" into host "2001:db8::1" and port 443, and the
    // AF_INET parse below then refuses that host. So IPv6 without brackets is refused, and ":80"
    // fails on its empty host.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return Fail("invalid endpoint");
    host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
  }
  auto port = parsePort(port_text);
  if (!port) return std::unexpected(port.error());
  if (v6) {
    std::array<std::uint8_t, 16> addr{};
    // Scoped addresses are refused because an Endpoint stores no zone.
    if (host.find('%') != std::string::npos || inet_pton(AF_INET6, host.c_str(), addr.data()) != 1)
      return Fail("invalid endpoint address");
    return V6(addr, *port);
  }
  std::array<std::uint8_t, 4> addr{};
  if (inet_pton(AF_INET, host.c_str(), addr.data()) != 1) return Fail("invalid endpoint address");
  return V4(addr, *port);
}

Endpoint Endpoint::FromSockaddr(const sockaddr* addr, socklen_t len) {
  // The length is checked as well as the family, so a buffer too short for its claimed family
  // gives an empty endpoint.
  if (addr->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    std::array<std::uint8_t, 4> bytes;
    std::memcpy(bytes.data(), &in->sin_addr, 4);
    return V4(bytes, ntohs(in->sin_port));
  }
  if (addr->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
    std::array<std::uint8_t, 16> bytes;
    std::memcpy(bytes.data(), &in6->sin6_addr, 16);
    return V6(bytes, ntohs(in6->sin6_port));
  }
  return {};
}

Endpoint Endpoint::FromAddrPort(const netaddr::AddrPort& ap) {
  if (!ap.IsValid()) return {};
  if (ap.addr().Is4()) return V4(ap.addr().As4(), ap.port());
  return V6(ap.addr().As16(), ap.port());
}

netaddr::AddrPort Endpoint::ToAddrPort() const {
  if (is_v4()) return {netaddr::Addr::V4({addr_[0], addr_[1], addr_[2], addr_[3]}), port_};
  if (is_v6()) return {netaddr::Addr::V6(addr_), port_};
  return {};
}

socklen_t Endpoint::ToSockaddr(sockaddr_storage* out) const {
  std::memset(out, 0, sizeof(*out));
  if (is_v4()) {
    auto* in = reinterpret_cast<sockaddr_in*>(out);
    in->sin_family = AF_INET;
    in->sin_port = htons(port_);
    std::memcpy(&in->sin_addr, addr_.data(), 4);
    return sizeof(sockaddr_in);
  }
  if (is_v6()) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port_);
    std::memcpy(&in6->sin6_addr, addr_.data(), 16);
    return sizeof(sockaddr_in6);
  }
  return 0;
}

std::string Endpoint::ToString() const {
  // INET6_ADDRSTRLEN is large enough for either family's text.
  char text[INET6_ADDRSTRLEN] = {};
  if (is_v4()) {
    inet_ntop(AF_INET, addr_.data(), text, sizeof(text));
    return std::string(text) + ":" + std::to_string(port_);
  }
  if (is_v6()) {
    inet_ntop(AF_INET6, addr_.data(), text, sizeof(text));
    // Brackets keep the IPv6 colons apart from the port, so Parse reads the result back.
    return "[" + std::string(text) + "]:" + std::to_string(port_);
  }
  return {};
}

}  // namespace ostrevane::platform::awg
