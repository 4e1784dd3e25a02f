#pragma once

// Reading and writing the IP packets that cross a stack's link: the transport protocol behind
// the IPv4 header or the IPv6 extension-header chain, and the few packets a stack builds itself
// (a TCP reset, and test traffic).

#include <cstdint>
#include <span>
#include <vector>

#include "platform/base/error.h"
#include "platform/netaddr/netaddr.h"

namespace ostrevane::platform::netstack {

inline constexpr std::uint8_t kProtoICMP = 1;
inline constexpr std::uint8_t kProtoTCP = 6;
inline constexpr std::uint8_t kProtoUDP = 17;
inline constexpr std::uint8_t kProtoICMPv6 = 58;

struct Transport {
  std::uint8_t protocol = 0;
  // From the transport header to the end the IP header gives (total or payload length).
  std::span<const std::uint8_t> payload;
  // A fragment other than the first: its payload holds no transport header.
  bool later_fragment = false;
};

// Finds the transport protocol of an IP packet. IPv4: the header length must be 20 bytes at
// least and fit the packet, the total length must cover the header and fit the packet. IPv6: the
// payload length must fit; hop-by-hop, routing, destination options, fragment and authentication
// headers are walked, at most 16 of them. Errors: "empty IP packet", "short IPv4 packet",
// "invalid IPv4 length", "short IPv6 packet", "invalid IPv6 length", "short IPv6 extension",
// "short IPv6 fragment", "short IPv6 AH", "invalid IPv6 extension", "too many IPv6 extensions",
// "invalid IP version".
[[nodiscard]] Result<Transport> ParseTransport(std::span<const std::uint8_t> packet);

// The addresses and ports of a TCP or UDP packet whose transport header is in `transport`;
// false when the header is too short or the packet is a later fragment.
struct Ports {
  netaddr::AddrPort source;
  netaddr::AddrPort destination;
};
bool ReadPorts(std::span<const std::uint8_t> packet, const Transport& transport, Ports& ports);

inline constexpr std::uint8_t kTCPFin = 0x01;
inline constexpr std::uint8_t kTCPSyn = 0x02;
inline constexpr std::uint8_t kTCPRst = 0x04;
inline constexpr std::uint8_t kTCPPsh = 0x08;
inline constexpr std::uint8_t kTCPAck = 0x10;

struct TCPSegment {
  netaddr::AddrPort source;
  netaddr::AddrPort destination;
  std::uint32_t seq = 0;
  std::uint32_t ack = 0;
  std::uint8_t flags = 0;
  std::uint16_t window = 0;
  std::span<const std::uint8_t> payload;
};

// The fields of a TCP header (payload excluded); false when it is shorter than 20 bytes.
bool ReadTCP(std::span<const std::uint8_t> transport_payload, TCPSegment& segment);

// Complete packets with checksums, IPv4 (TTL 64, DF) or IPv6 (hop limit 64) by the addresses'
// family; both addresses must be of one family.
std::vector<std::uint8_t> BuildIP(const netaddr::Addr& source, const netaddr::Addr& destination,
                                  std::uint8_t protocol, std::span<const std::uint8_t> transport);
std::vector<std::uint8_t> BuildTCP(const TCPSegment& segment);
std::vector<std::uint8_t> BuildUDP(const netaddr::AddrPort& source, const netaddr::AddrPort& destination,
                                   std::span<const std::uint8_t> payload);

}  // namespace ostrevane::platform::netstack
