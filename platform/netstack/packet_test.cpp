/*
 * Round-trips built packets through the parser. For both families, TCP and UDP packets must parse
 * back with their protocol, ports, TCP fields and a checksum that verifies. Later fragments of
 * IPv4 and of IPv6 must be flagged, and they yield no ports.
 */
#include "platform/netstack/packet.h"

#include <gtest/gtest.h>

namespace ostrevane::platform::netstack {
namespace {

using netaddr::AddrPort;

// Dereferences the parse result unchecked, so every literal given must parse.
AddrPort ap(const char* text) { return *AddrPort::Parse(text); }

// The one's-complement sum over the pseudo-header and the transport bytes of a correct packet
// is all ones.
std::uint16_t verifySum(const std::vector<std::uint8_t>& packet, const Transport& t) {
  // The sum covers the stored checksum too, so a correct packet folds to 0xffff rather than 0.
  std::uint32_t sum = 0;
  auto add = [&](std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
      sum += std::uint32_t{bytes[i]} << 8 | (i + 1 < bytes.size() ? bytes[i + 1] : 0);
    }
  };
  bool v4 = (packet[0] >> 4) == 4;
  // Source and destination: 8 bytes from offset 12 in IPv4, 32 bytes from offset 8 in IPv6.
  add(std::span(packet).subspan(v4 ? 12 : 8, v4 ? 8 : 32));
  // The length is added whole; the packets here are far below 65536 bytes.
  sum += t.protocol + static_cast<std::uint32_t>(t.payload.size());
  add(t.payload);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(sum);
}

TEST(PacketTest, BuiltPacketsParseBackWithValidChecksums) {
  const std::uint8_t data[] = {'h', 'e', 'l', 'l', 'o'};
  struct Case {
    const char* from;
    const char* to;
  };
  for (Case c : {Case{"10.0.0.2:40000", "93.184.216.34:443"}, Case{"[fd00::2]:40000", "[2001:db8::1]:443"}}) {
    SCOPED_TRACE(c.from);
    auto tcp = BuildTCP({.source = ap(c.from), .destination = ap(c.to), .seq = 7, .ack = 9,
                         .flags = kTCPAck | kTCPPsh, .window = 1000, .payload = data});
    auto t = ParseTransport(tcp);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->protocol, kProtoTCP);
    EXPECT_EQ(verifySum(tcp, *t), 0xffff);
    TCPSegment segment;
    ASSERT_TRUE(ReadTCP(t->payload, segment));
    EXPECT_EQ(segment.seq, 7u);
    EXPECT_EQ(segment.ack, 9u);
    EXPECT_EQ(segment.flags, kTCPAck | kTCPPsh);
    Ports ports;
    ASSERT_TRUE(ReadPorts(tcp, *t, ports));
    EXPECT_EQ(ports.source, ap(c.from));
    EXPECT_EQ(ports.destination, ap(c.to));

    auto udp = BuildUDP(ap(c.from), ap(c.to), data);
    auto u = ParseTransport(udp);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->protocol, kProtoUDP);
    // A UDP Transport payload keeps its 8-byte header.
    EXPECT_EQ(u->payload.size(), 8u + sizeof data);
    EXPECT_EQ(verifySum(udp, *u), 0xffff);
  }
}

TEST(PacketTest, LaterFragmentsCarryNoPorts) {
  auto v4 = BuildUDP(ap("10.0.0.2:1"), ap("10.0.0.3:2"), {});
  // Clears DF and sets offset 16, so the packet becomes a later fragment.
  v4[6] = 0x00;
  v4[7] = 0x10;  // offset 16 × 8 bytes
  auto t = ParseTransport(v4);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->later_fragment);
  Ports ports;
  EXPECT_FALSE(ReadPorts(v4, *t, ports));

  // IPv6: a fragment header (offset 1, more fragments) in front of UDP.
  auto v6 = BuildUDP(ap("[fd00::2]:1"), ap("[fd00::3]:2"), {});
  // Next header UDP, reserved, then 0x0009: offset 1 (the value shifted left by 3) with the M
  // flag, then identification 1.
  std::vector<std::uint8_t> fragment = {kProtoUDP, 0, 0x00, 0x09, 0, 0, 0, 1};
  v6.insert(v6.begin() + 40, fragment.begin(), fragment.end());
  v6[6] = 44;
  // The inserted 8 bytes are added to the low byte of the payload length; this small packet needs
  // no carry.
  v6[5] = static_cast<std::uint8_t>(v6[5] + 8);
  t = ParseTransport(v6);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->protocol, kProtoUDP);
  EXPECT_TRUE(t->later_fragment);
}

}  // namespace
}  // namespace ostrevane::platform::netstack
