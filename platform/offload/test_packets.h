/*
 * build() turns a Spec into a complete packet with fixed source and destination addresses and
 * correct checksums, and run-style callers vary seq, id and fill to make consecutive segments.
 * superPacket() rewrites a built packet's L4 checksum into the uncomplemented pseudo-header seed
 * that a kNeedsChecksum header expects. checksumsValid() verifies packets coming out of Split or
 * the kernel with the same byte-wise sum, and get/put read and write big-endian fields.
 */
#pragma once

// Test support: IPv4 and IPv6 TCP and UDP packets built byte by byte with a checksum of the
// test's own (independent of the codec's), and their checks.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/offload/offload.h"

namespace ostrevane::platform::offload::testing_packets {

using Bytes = std::vector<std::uint8_t>;

// Bit values of the TCP flags byte (offset 13 of the TCP header).
constexpr std::uint8_t kFin = 0x01, kSyn = 0x02, kPsh = 0x08, kAck = 0x10, kCwr = 0x80;

// A byte-at-a-time RFC 1071 sum, independent of the codec's.
inline std::uint16_t referenceSum(const Bytes& pseudo, std::span<const std::uint8_t> data) {
  // Words are big-endian byte pairs, and an odd last byte is padded with a zero low byte. The
  // pseudo header is always an even length (12 or 36 bytes), so summing it separately keeps the
  // data aligned. The result is not complemented, so a region whose checksum is right sums to
  // 0xffff.
  std::uint32_t sum = 0;
  auto add = [&](std::span<const std::uint8_t> b) {
    for (std::size_t i = 0; i < b.size(); i += 2) sum += (b[i] << 8) | (i + 1 < b.size() ? b[i + 1] : 0);
  };
  add(pseudo);
  add(data);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(sum);
}

inline std::uint16_t get16(std::span<const std::uint8_t> p, std::size_t at) { return static_cast<std::uint16_t>(p[at] << 8 | p[at + 1]); }
inline std::uint32_t get32(std::span<const std::uint8_t> p, std::size_t at) { return std::uint32_t{get16(p, at)} << 16 | get16(p, at + 2); }
inline void put16(Bytes& p, std::size_t at, std::uint16_t v) { p[at] = v >> 8, p[at + 1] = v & 0xff; }
inline void put32(Bytes& p, std::size_t at, std::uint32_t v) { put16(p, at, v >> 16), put16(p, at + 2, v & 0xffff); }

// IPv4 header length is the low nibble times 4; IPv6 is taken as a bare 40-byte header with no
// extension headers.
inline std::size_t ipHeader(std::span<const std::uint8_t> p) { return (p[0] >> 4) == 4 ? (p[0] & 0x0f) * 4u : 40; }

// Addresses, then a zero byte, the protocol and a 16-bit L4 length. For IPv6 this gives the same
// one's-complement sum as the standard 32-bit-length layout as long as the length stays below
// 65536.
inline Bytes pseudoOf(std::span<const std::uint8_t> p, std::uint8_t protocol) {
  bool v4 = (p[0] >> 4) == 4;
  Bytes pseudo(v4 ? p.begin() + 12 : p.begin() + 8, v4 ? p.begin() + 20 : p.begin() + 40);
  std::size_t length = p.size() - ipHeader(p);
  pseudo.insert(pseudo.end(), {0, protocol, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
  return pseudo;
}

// True when the packet's IPv4 header checksum and L4 checksum verify.
inline bool checksumsValid(std::span<const std::uint8_t> p) {
  std::size_t ip = ipHeader(p);
  std::uint8_t protocol = (p[0] >> 4) == 4 ? p[9] : p[6];
  if ((p[0] >> 4) == 4 && referenceSum({}, p.first(ip)) != 0xffff) return false;
  return referenceSum(pseudoOf(p, protocol), p.subspan(ip)) == 0xffff;
}

// Defaults describe an IPv4 TCP ACK of 1000 bytes; tests change only the fields a case needs.
struct Spec {
  bool v6 = false;
  std::uint8_t protocol = 6;
  std::uint16_t sport = 40000, dport = 443;
  std::uint32_t seq = 1000, ack = 77;
  std::uint8_t flags = kAck;
  std::uint16_t window = 500;
  Bytes options;  // TCP options, a multiple of 4 bytes
  std::size_t payload = 1000;
  std::uint16_t id = 100;
  std::uint8_t tos = 0, ttl = 64;
  std::uint8_t fill = 0;  // payload bytes are (fill + i)
};

inline Bytes build(const Spec& s) {
  Bytes l4;
  if (s.protocol == 6) {
    l4.assign(20, 0);
    put16(l4, 0, s.sport), put16(l4, 2, s.dport), put32(l4, 4, s.seq), put32(l4, 8, s.ack);
    // The data offset counts 32-bit words in the high nibble: 20 + 12 bytes gives 8, i.e. 0x80.
    l4[12] = static_cast<std::uint8_t>((20 + s.options.size()) / 4 << 4);
    l4[13] = s.flags;
    put16(l4, 14, s.window);
    l4.insert(l4.end(), s.options.begin(), s.options.end());
  } else {
    l4.assign(8, 0);
    put16(l4, 0, s.sport), put16(l4, 2, s.dport), put16(l4, 4, static_cast<std::uint16_t>(8 + s.payload));
  }
  for (std::size_t i = 0; i < s.payload; ++i) l4.push_back(static_cast<std::uint8_t>(s.fill + i));
  Bytes p;
  if (!s.v6) {
    // The checksum bytes stay zero until the header has been summed.
    p = {0x45, s.tos, 0, 0, 0, 0, 0x40, 0, s.ttl, s.protocol, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
    put16(p, 2, static_cast<std::uint16_t>(20 + l4.size()));
    put16(p, 4, s.id);
    put16(p, 10, static_cast<std::uint16_t>(~referenceSum({}, p)));
  } else {
    p.assign(40, 0);
    // The traffic class straddles the version nibble and the next byte.
    p[0] = 0x60 | s.tos >> 4, p[1] = static_cast<std::uint8_t>(s.tos << 4);
    put16(p, 4, static_cast<std::uint16_t>(l4.size()));
    p[6] = s.protocol, p[7] = s.ttl;
    p[8] = 0xfd, p[23] = 1, p[24] = 0xfd, p[39] = 2;
  }
  p.insert(p.end(), l4.begin(), l4.end());
  // The L4 checksum lies 16 bytes (TCP) or 6 bytes (UDP) into the L4 header.
  std::size_t field = 40 * s.v6 + 20 * !s.v6 + (s.protocol == 6 ? 16 : 6);
  std::uint16_t sum = static_cast<std::uint16_t>(~referenceSum(pseudoOf(p, s.protocol), std::span(p).subspan(ipHeader(p))));
  // A UDP sum of zero is sent as 0xffff, since zero in that field means no checksum.
  put16(p, field, sum == 0 && s.protocol == 17 ? 0xffff : sum);
  return p;
}

// Twelve option bytes, making the TCP header 32 bytes and an IPv4 hdr_len of 52.
inline const Bytes kTimestamps = {1, 1, 8, 10, 0, 0, 0, 1, 0, 0, 0, 2};

// A GSO frame's packet as the kernel hands it over: one header, the whole payload, the seed.
inline Bytes superPacket(Spec s, std::size_t total_payload) {
  s.payload = total_payload;
  Bytes p = build(s);
  std::size_t ip = ipHeader(p);
  std::size_t field = ip + (s.protocol == 6 ? 16 : 6);
  // The field is zeroed first so the pseudo header alone forms the seed. Its length covers the
  // whole payload, and it stays uncomplemented, so summing the L4 bytes over it later completes
  // the checksum.
  p[field] = p[field + 1] = 0;
  put16(p, field, referenceSum(pseudoOf(p, s.protocol), {}));
  return p;
}

}  // namespace ostrevane::platform::offload::testing_packets
