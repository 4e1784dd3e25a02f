/*
 * Converts AddrPort to and from text and socket addresses, and splits host:port text and parses
 * ports. Parse combines SplitHostPort, Addr::Parse and ParsePort and ties the use of brackets to
 * the family. ToSockaddr and FromSockaddr translate to and from sockaddr_in and sockaddr_in6,
 * carrying the zone as the IPv6 scope id. Ordering and hashing go by address, then port.
 */
#include <net/if.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>

#include "platform/netaddr/netaddr.h"

namespace ostrevane::netaddr {
namespace {

// A zone for the socket's scope id: a decimal index, or an interface name to look up.
std::optional<uint32_t> ScopeId(const std::string& zone) {
  // No zone means scope id 0.
  if (zone.empty()) return 0;
  uint32_t index = 0;
  const char* end = zone.data() + zone.size();
  // from_chars must use up the whole zone, so "12" is index 12, while "eth0" or "1x" goes to
  // if_nametoindex, whose 0 means no such interface.
  if (auto [ptr, ec] = std::from_chars(zone.data(), end, index); ec == std::errc() && ptr == end) return index;
  const unsigned named = if_nametoindex(zone.c_str());
  if (named == 0) return std::nullopt;
  return named;
}

}  // namespace

std::optional<std::pair<std::string_view, std::string_view>> SplitHostPort(std::string_view text) {
  // The last colon is used, so "[::1]:80" splits before "80".
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  if (port.empty()) return std::nullopt;
  if (!host.empty() && host.front() == '[') {
    // "[" alone or without a closing bracket fails, and brackets inside are refused; "[]:80"
    // passes with an empty host.
    if (host.size() < 2 || host.back() != ']') return std::nullopt;
    host = host.substr(1, host.size() - 2);
    if (host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  } else if (host.find_first_of(":[]") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::pair{host, port};
}

std::optional<uint16_t> ParsePort(std::string_view text) {
  // "0" is accepted but "080" is not; five digits can still exceed the limit, so "99999" fails at
  // the range check.
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

Result<AddrPort> AddrPort::Parse(std::string_view text) {
  const bool bracketed = !text.empty() && text.front() == '[';
  auto parts = SplitHostPort(text);
  if (!parts) return Fail("invalid address with port");
  auto addr = Addr::Parse(parts->first);
  auto port = ParsePort(parts->second);
  if (!addr || !port || addr->Is6() != bracketed) return Fail("invalid address with port");
  return AddrPort(*addr, *port);
}

Result<AddrPort::Sockaddr> AddrPort::ToSockaddr() const {
  Sockaddr out;
  if (addr_.Is4()) {
    // The storage was zero-filled by its initialiser, so the fields not set stay zero.
    auto* in = reinterpret_cast<sockaddr_in*>(&out.storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port_);
    const auto bytes = addr_.As4();
    std::memcpy(&in->sin_addr, bytes.data(), bytes.size());
    out.length = sizeof(sockaddr_in);
    return out;
  }
  if (addr_.Is6()) {
    // An unknown interface name fails the whole conversion. A mapped address still becomes
    // sockaddr_in6.
    auto scope = ScopeId(addr_.Zone());
    if (!scope) return Fail("unknown interface zone");
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port_);
    in6->sin6_scope_id = *scope;
    const auto bytes = addr_.As16();
    std::memcpy(&in6->sin6_addr, bytes.data(), bytes.size());
    out.length = sizeof(sockaddr_in6);
    return out;
  }
  return Fail("invalid IP address");
}

Result<AddrPort> AddrPort::FromSockaddr(const sockaddr* address, socklen_t length) {
  if (address == nullptr || length < static_cast<socklen_t>(sizeof(sa_family_t))) return Fail("invalid socket address");
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in in;
    // The bytes are copied into a typed local instead of being read through the cast pointer.
    std::memcpy(&in, address, sizeof in);
    std::array<uint8_t, 4> bytes;
    std::memcpy(bytes.data(), &in.sin_addr, bytes.size());
    return AddrPort(Addr::V4(bytes), ntohs(in.sin_port));
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 in6;
    std::memcpy(&in6, address, sizeof in6);
    std::array<uint8_t, 16> bytes;
    std::memcpy(bytes.data(), &in6.sin6_addr, bytes.size());
    // Scope 0 means no zone; any other id becomes a numeric zone, so "fe80::1%eth0" comes back as
    // "fe80::1%" plus the interface index.
    std::string zone = in6.sin6_scope_id == 0 ? std::string() : std::to_string(in6.sin6_scope_id);
    return AddrPort(Addr::V6(bytes, std::move(zone)), ntohs(in6.sin6_port));
  }
  return Fail("invalid socket address");
}

std::string AddrPort::ToString() const {
  const std::string port = std::to_string(port_);
  if (addr_.Is6()) return "[" + addr_.ToString() + "]:" + port;
  return addr_.ToString() + ":" + port;
}

std::strong_ordering AddrPort::operator<=>(const AddrPort& other) const {
  if (auto c = addr_ <=> other.addr_; c != 0) return c;
  return port_ <=> other.port_;
}

// The address hash is scaled before the port is added, so equal addresses with different ports
// hash apart.
size_t AddrPort::Hash() const { return addr_.Hash() * 65599 + port_; }

}  // namespace ostrevane::netaddr
