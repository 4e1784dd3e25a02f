#include "site-routing/stack/packet_transport.h"

#include <gtest/gtest.h>

namespace ostrevane::siterouting {
namespace {

using Bytes = std::vector<std::uint8_t>;

// header and total are in bytes. The IHL nibble is header / 4, so 20 gives 0x45. total is written
// big-endian at bytes 2 and 3, protocol 17 at byte 9, and filler 0xab elsewhere.
Bytes ipv4(std::size_t header, std::size_t total, std::size_t size) {
  Bytes p(size, 0xab);
  p[0] = static_cast<std::uint8_t>(0x40 | header / 4);
  p[2] = static_cast<std::uint8_t>(total >> 8);
  p[3] = static_cast<std::uint8_t>(total);
  p[9] = 17;
  return p;
}

// An IPv6 packet whose payload is the given extension headers (next-header values in order,
// each 8 bytes unless `sizes` says otherwise) followed by `tail` bytes of UDP.
Bytes ipv6(std::vector<std::uint8_t> chain, std::size_t tail, std::vector<std::size_t> sizes = {}) {
  Bytes p(40, 0);
  p[0] = 0x60;
  // The fixed header's next-header byte names the first extension, or UDP when there is none.
  p[6] = chain.empty() ? 17 : chain[0];
  for (std::size_t i = 0; i < chain.size(); ++i) {
    std::size_t size = i < sizes.size() ? sizes[i] : 8;
    Bytes ext(size, 0);
    // Each extension points on to the next one; the last points to UDP.
    ext[0] = i + 1 < chain.size() ? chain[i + 1] : 17;
    // An AH length counts 4-byte units minus 2, so 12 bytes gives 1. A fragment header (44) has no
    // length field.
    if (chain[i] == 51) {
      ext[1] = static_cast<std::uint8_t>(size / 4 - 2);
    } else if (chain[i] != 44 && size >= 8) {
      // Other extensions count 8-byte units minus 1, so 16 bytes gives 1.
      ext[1] = static_cast<std::uint8_t>(size / 8 - 1);
    }
    p.insert(p.end(), ext.begin(), ext.end());
  }
  p.insert(p.end(), tail, 0xcd);
  // The payload length covers everything after the 40-byte fixed header.
  std::size_t payload = p.size() - 40;
  p[4] = static_cast<std::uint8_t>(payload >> 8);
  p[5] = static_cast<std::uint8_t>(payload);
  return p;
}

// Overwrites the payload length while keeping the bytes, to make truncated or overlong extension
// cases.
Bytes withPayloadLength(Bytes p, std::size_t length) {
  p[4] = static_cast<std::uint8_t>(length >> 8);
  p[5] = static_cast<std::uint8_t>(length);
  return p;
}

TEST(PacketTransportTest, Table) {
  struct Case {
    const char* name;
    Bytes packet;
    const char* error;       // nullptr: success
    std::size_t payload = 0;  // expected payload size on success
  };
  // Chains of destination options (60): 16 are accepted and 17 exceed the limit.
  std::vector<std::uint8_t> seventeen(17, 60);
  std::vector<std::uint8_t> sixteen(16, 60);
  // "header length 4" gives IHL 4, under the 20-byte minimum. "extension longer" declares a
  // 16-byte extension inside an 8-byte payload. "fragment header past the end" leaves 4 of its 8
  // bytes. The two "without its 2 bytes" cases leave 1 byte.
  Case cases[] = {
      {"empty", {}, "empty IP packet"},
      {"19-byte IPv4", ipv4(20, 19, 19), "short IPv4 packet"},
      {"total length 19", ipv4(20, 19, 20), "invalid IPv4 length"},
      {"header length 4 (16 bytes)", ipv4(16, 40, 40), "invalid IPv4 length"},
      {"header longer than the packet", ipv4(24, 20, 20), "invalid IPv4 length"},
      {"total length past the packet", ipv4(20, 41, 40), "invalid IPv4 length"},
      {"IPv4 with trailing bytes", ipv4(20, 28, 40), nullptr, 8},
      {"39-byte IPv6", Bytes(39, 0x60), "short IPv6 packet"},
      {"payload length past the packet", withPayloadLength(ipv6({}, 8), 9), "invalid IPv6 length"},
      {"plain UDP", ipv6({}, 8), nullptr, 8},
      {"hop-by-hop before UDP", ipv6({0}, 8), nullptr, 8},
      {"routing, fragment, AH, destination options", ipv6({43, 44, 51, 60}, 8, {8, 8, 12, 16}), nullptr, 8},
      {"16 destination options", ipv6(sixteen, 8), nullptr, 8},
      {"17 destination options", ipv6(seventeen, 8), "too many IPv6 extensions"},
      {"fragment header past the end", withPayloadLength(ipv6({44}, 0, {8}), 4), "short IPv6 fragment"},
      {"extension without its 2 bytes", withPayloadLength(ipv6({60}, 0), 1), "short IPv6 extension"},
      {"AH without its 2 bytes", withPayloadLength(ipv6({51}, 0, {12}), 1), "short IPv6 AH"},
      {"extension longer than the payload", withPayloadLength(ipv6({0}, 8, {16}), 8), "invalid IPv6 extension"},
      {"version 5", Bytes{0x50, 0, 0, 0}, "invalid IP version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = packetTransport(c.packet);
    if (c.error) {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(t) << t.error().text();
    EXPECT_EQ(t->protocol, 17);
    EXPECT_EQ(t->payload.size(), c.payload);
    // The payload must end where the parser stops reading. The only IPv4 success case has total
    // length 28, so its 12 trailing bytes are cut. IPv6 payloads run to the packet's end.
    EXPECT_EQ(t->payload.data() + t->payload.size(),
              c.packet.data() + ((c.packet[0] >> 4) == 4 ? 28 : c.packet.size()));
  }
}

}  // namespace
}  // namespace ostrevane::siterouting
