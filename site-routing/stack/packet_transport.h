#pragma once

// The transport protocol of an IP packet and its payload, read from the IPv4 header or the IPv6
// extension-header chain; the engine's adapter pump and the multiplexer sort packets with it.

#include <cstdint>
#include <span>

#include "platform/base/error.h"
#include "platform/netstack/packet.h"

namespace ostrevane::siterouting {

struct transportPacket {
  std::uint8_t protocol = 0;
  std::span<const std::uint8_t> payload;
};

// Errors, by what is wrong: "empty IP packet", "short IPv4 packet", "invalid IPv4 length",
// "short IPv6 packet", "invalid IPv6 length", "short IPv6 extension", "short IPv6 fragment",
// "short IPv6 AH", "invalid IPv6 extension", "too many IPv6 extensions", "invalid IP version".
[[nodiscard]] Result<transportPacket> packetTransport(std::span<const std::uint8_t> packet);

}  // namespace ostrevane::siterouting
