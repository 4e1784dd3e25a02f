/*
 * Copies the platform parser's protocol and payload into the local struct, passing its error on
 * unchanged.
 */
#include "site-routing/stack/packet_transport.h"

namespace ostrevane::siterouting {

Result<transportPacket> packetTransport(std::span<const std::uint8_t> packet) {
  auto transport = platform::netstack::ParseTransport(packet);
  if (!transport) return std::unexpected(transport.error());
  return transportPacket{transport->protocol, transport->payload};
}

}  // namespace ostrevane::siterouting
