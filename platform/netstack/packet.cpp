/*
 * Finds the transport protocol inside raw IPv4 and IPv6 packets and builds TCP and UDP packets
 * with valid checksums. ParseTransport picks parseIPv4 or parseIPv6 by the version nibble; the
 * Transport it returns points into the caller's buffer, so the packet must outlive it. ReadPorts
 * and ReadTCP read from a packet and that result. BuildTCP and BuildUDP lay out the transport
 * header, fill its checksum over the pseudo-header with transportChecksum, and wrap it with
 * BuildIP.
 */
#include "platform/netstack/packet.h"

namespace ostrevane::platform::netstack {
namespace {

// The check runs before each extension is walked, so 16 are accepted and a 17th fails; this bounds
// the loop on long chains.
constexpr int kMaxIPv6Extensions = 16;

// Big-endian read with no bounds check of its own: callers check the length first.
std::uint16_t be16(std::span<const std::uint8_t> p, std::size_t at) {
  return static_cast<std::uint16_t>(p[at] << 8 | p[at + 1]);
}

std::uint32_t be32(std::span<const std::uint8_t> p, std::size_t at) {
  return std::uint32_t{p[at]} << 24 | std::uint32_t{p[at + 1]} << 16 | std::uint32_t{p[at + 2]} << 8 | p[at + 3];
}

void put16(std::vector<std::uint8_t>& p, std::size_t at, std::uint16_t v) {
  p[at] = static_cast<std::uint8_t>(v >> 8);
  p[at + 1] = static_cast<std::uint8_t>(v);
}

// Big-endian into a vector already sized to hold at+4 bytes.
void put32(std::vector<std::uint8_t>& p, std::size_t at, std::uint32_t v) {
  put16(p, at, static_cast<std::uint16_t>(v >> 16));
  put16(p, at + 2, static_cast<std::uint16_t>(v));
}

Result<Transport> parseIPv4(std::span<const std::uint8_t> packet) {
  if (packet.size() < 20) return Fail("short IPv4 packet");
  // The header length nibble counts 4-byte words: 0x45 gives 5 × 4 = 20.
  std::size_t header = (packet[0] & 0x0f) * 4u;
  std::size_t total = be16(packet, 2);
  // Bytes past the total length, such as link padding, stay out of the payload; total < header
  // would give a negative payload length.
  if (header < 20 || header > packet.size() || total < header || total > packet.size()) {
    return Fail("invalid IPv4 length");
  }
  Transport t;
  t.protocol = packet[9];
  t.payload = packet.subspan(header, total - header);
  // The low 13 bits are the fragment offset. Masking drops the DF and MF flags, so a first
  // fragment with MF set still has its ports read, while 0x0010 (offset 16) is a later fragment.
  t.later_fragment = (be16(packet, 6) & 0x1fff) != 0;
  return t;
}

// The walk measures each header against the end the payload length gives, not the buffer.
Result<Transport> parseIPv6(std::span<const std::uint8_t> packet) {
  if (packet.size() < 40) return Fail("short IPv6 packet");
  // The walk ends at 40 + payload length; anything after it in the buffer is ignored.
  std::size_t end = 40 + std::size_t{be16(packet, 4)};
  if (end > packet.size()) return Fail("invalid IPv6 length");
  std::uint8_t next = packet[6];
  std::size_t at = 40;
  bool later_fragment = false;
  for (int seen = 0;; ++seen) {
    bool extension = next == 0 || next == 43 || next == 44 || next == 51 || next == 60;
    if (extension && seen == kMaxIPv6Extensions) return Fail("too many IPv6 extensions");
    std::size_t length;
    switch (next) {
      case 0:
      case 43:
      case 60:
        if (at + 2 > end) return Fail("short IPv6 extension");
        // Hop-by-hop, routing and destination options count 8-byte units beyond the first 8: a
        // length byte of 0 is 8 bytes, 1 is 16.
        length = (std::size_t{packet[at + 1]} + 1) * 8;
        break;
      case 44:
        if (at + 8 > end) return Fail("short IPv6 fragment");
        length = 8;
        // The offset is the top 13 bits of bytes 2–3; the low 3 bits, the M flag among them, are
        // masked off. 0x0009 is offset 1 with M set, a later fragment.
        later_fragment = (be16(packet, at + 2) & 0xfff8) != 0;
        break;
      case 51:
        if (at + 2 > end) return Fail("short IPv6 AH");
        // AH counts 4-byte units minus 2: a length byte of 4 is (4 + 2) × 4 = 24 bytes.
        length = (std::size_t{packet[at + 1]} + 2) * 4;
        break;
      default:
        // The last extension's length can carry `at` past the end; that fails instead of cutting
        // an out-of-range subspan, while at == end gives an empty payload.
        if (at > end) return Fail("invalid IPv6 extension");
        return Transport{next, packet.subspan(at, end - at), later_fragment};
    }
    // Every extension header starts with the next header byte, read before `at` moves on; the
    // checks above keep it inside the packet.
    next = packet[at];
    at += length;
  }
}

// Adds 16-bit big-endian words; an odd last byte counts as the high byte of a word with a zero low
// byte.
std::uint32_t sumBytes(std::span<const std::uint8_t> bytes, std::uint32_t sum) {
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) sum += std::uint32_t{bytes[i]} << 8 | bytes[i + 1];
  if (i < bytes.size()) sum += std::uint32_t{bytes[i]} << 8;
  return sum;
}

// Carries are folded back until 16 bits remain, then complemented: 0x1fffe folds to 0xffff and
// returns 0.
std::uint16_t fold(std::uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

// As16 gives the 16-byte form; an IPv4 address contributes only its last 4 bytes. The span points
// into the caller's storage.
std::span<const std::uint8_t> addressBytes(const netaddr::Addr& a, std::array<std::uint8_t, 16>& storage) {
  storage = a.As16();
  if (a.Is4()) return std::span<const std::uint8_t>(storage).subspan(12, 4);
  return storage;
}

std::uint16_t transportChecksum(const netaddr::Addr& source, const netaddr::Addr& destination,
                                std::uint8_t protocol, std::span<const std::uint8_t> transport) {
  std::array<std::uint8_t, 16> s, d;
  std::uint32_t sum = sumBytes(addressBytes(source, s), 0);
  sum = sumBytes(addressBytes(destination, d), sum);
  sum += protocol;
  // The length enters as its high and low 16-bit halves, as a word sum over a wider length field
  // would.
  sum += static_cast<std::uint32_t>(transport.size() & 0xffff) + static_cast<std::uint32_t>(transport.size() >> 16);
  return fold(sumBytes(transport, sum));
}

}  // namespace

Result<Transport> ParseTransport(std::span<const std::uint8_t> packet) {
  if (packet.empty()) return Fail("empty IP packet");
  // The version is the high nibble of the first byte.
  switch (packet[0] >> 4) {
    case 4:
      return parseIPv4(packet);
    case 6:
      return parseIPv6(packet);
    default:
      return Fail("invalid IP version");
  }
}

bool ReadPorts(std::span<const std::uint8_t> packet, const Transport& transport, Ports& ports) {
  // Both TCP and UDP keep the source and destination ports in their first 4 bytes.
  if (transport.later_fragment || transport.payload.size() < 4) return false;
  std::uint16_t source_port = be16(transport.payload, 0);
  std::uint16_t destination_port = be16(transport.payload, 2);
  // Addresses are read at fixed header offsets, which ParseTransport has already checked are
  // present (20 or 40 bytes).
  if ((packet[0] >> 4) == 4) {
    ports.source = {netaddr::Addr::V4(packet[12], packet[13], packet[14], packet[15]), source_port};
    ports.destination = {netaddr::Addr::V4(packet[16], packet[17], packet[18], packet[19]), destination_port};
    return true;
  }
  std::array<std::uint8_t, 16> s, d;
  std::copy_n(packet.begin() + 8, 16, s.begin());
  std::copy_n(packet.begin() + 24, 16, d.begin());
  ports.source = {netaddr::Addr::V6(s), source_port};
  ports.destination = {netaddr::Addr::V6(d), destination_port};
  return true;
}

// Reads fixed offsets only: options, the data offset, ports and payload are left untouched in
// `segment`.
bool ReadTCP(std::span<const std::uint8_t> transport_payload, TCPSegment& segment) {
  if (transport_payload.size() < 20) return false;
  segment.seq = be32(transport_payload, 4);
  segment.ack = be32(transport_payload, 8);
  segment.flags = transport_payload[13];
  segment.window = be16(transport_payload, 14);
  return true;
}

std::vector<std::uint8_t> BuildIP(const netaddr::Addr& source, const netaddr::Addr& destination,
                                  std::uint8_t protocol, std::span<const std::uint8_t> transport) {
  std::array<std::uint8_t, 16> s, d;
  auto source_bytes = addressBytes(source, s);
  auto destination_bytes = addressBytes(destination, d);
  std::vector<std::uint8_t> p;
  // The source address decides the family; the destination is written in the same layout.
  if (source.Is4()) {
    p.assign(20, 0);
    p[0] = 0x45;
    put16(p, 2, static_cast<std::uint16_t>(20 + transport.size()));
    // 0x40 in the high flags byte is the DF bit (0x4000); the identification stays zero.
    p[6] = 0x40;  // don't fragment
    p[8] = 64;
    p[9] = protocol;
    std::copy(source_bytes.begin(), source_bytes.end(), p.begin() + 12);
    std::copy(destination_bytes.begin(), destination_bytes.end(), p.begin() + 16);
    // Summed while the checksum field is still zero, then written in place.
    put16(p, 10, fold(sumBytes(p, 0)));
  } else {
    p.assign(40, 0);
    p[0] = 0x60;
    // The IPv6 payload length excludes the 40-byte header; traffic class and flow label stay zero.
    put16(p, 4, static_cast<std::uint16_t>(transport.size()));
    p[6] = protocol;
    p[7] = 64;
    std::copy(source_bytes.begin(), source_bytes.end(), p.begin() + 8);
    std::copy(destination_bytes.begin(), destination_bytes.end(), p.begin() + 24);
  }
  p.insert(p.end(), transport.begin(), transport.end());
  return p;
}

std::vector<std::uint8_t> BuildTCP(const TCPSegment& segment) {
  std::vector<std::uint8_t> t(20, 0);
  put16(t, 0, segment.source.port());
  put16(t, 2, segment.destination.port());
  put32(t, 4, segment.seq);
  put32(t, 8, segment.ack);
  // A data offset of 5 words: 20 bytes with no options.
  t[12] = 5 << 4;
  t[13] = segment.flags;
  put16(t, 14, segment.window);
  t.insert(t.end(), segment.payload.begin(), segment.payload.end());
  // Summed with the checksum field zero and the payload already appended, then written in place.
  put16(t, 16, transportChecksum(segment.source.addr(), segment.destination.addr(), kProtoTCP, t));
  return BuildIP(segment.source.addr(), segment.destination.addr(), kProtoTCP, t);
}

std::vector<std::uint8_t> BuildUDP(const netaddr::AddrPort& source, const netaddr::AddrPort& destination,
                                   std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> u(8, 0);
  put16(u, 0, source.port());
  put16(u, 2, destination.port());
  put16(u, 4, static_cast<std::uint16_t>(8 + payload.size()));
  u.insert(u.end(), payload.begin(), payload.end());
  std::uint16_t sum = transportChecksum(source.addr(), destination.addr(), kProtoUDP, u);
  // On the wire a UDP checksum of 0 means none was computed, so a computed 0 is sent as 0xffff,
  // its one's-complement equal.
  put16(u, 6, sum == 0 ? 0xffff : sum);
  return BuildIP(source.addr(), destination.addr(), kProtoUDP, u);
}

}  // namespace ostrevane::platform::netstack
