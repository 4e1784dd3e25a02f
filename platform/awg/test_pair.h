#pragma once

// Two devices talking over FakeUdpNetwork, each on a FakePacketDevice, for the device tests:
// A is 10.9.0.1 and knows B's endpoint, B is 10.9.0.2 and learns A's.

#include <functional>
#include <memory>
#include <string>

#include "platform/awg/device.h"
#include "platform/awg/fake_packet_device.h"
#include "platform/awg/fake_udp_bind.h"

namespace ostrevane::platform::awg::testing {

std::string Hex(const Key& key);
// The padded standard Base64 form that wg and configuration files carry.
std::string Base64(const Key& key);
// Polls `done` until it holds or a guard time passes (against a hung test, not a timing check).
bool WaitFor(const std::function<bool()>& done);
// An IPv4 packet from 10.9.0.<from> to 10.9.0.<to> carrying `payload` bytes of `fill`.
std::vector<std::uint8_t> Ipv4Packet(std::uint8_t from, std::uint8_t to, std::size_t payload, std::uint8_t fill = 0x5a);

struct Side {
  Key private_key{};
  Key public_key{};
  std::shared_ptr<FakePacketDevice> tun;
  std::shared_ptr<FakeUdpBind> bind;
  std::unique_ptr<Device> device;
};

struct Pair {
  std::shared_ptr<FakeUdpNetwork> net = FakeUdpNetwork::Create();
  Side a, b;

  // `awg_a` and `awg_b` are device lines ("jc=3\n…") for each side; `clock` may be null.
  Pair(const std::string& awg_a, const std::string& awg_b, Clock* clock = nullptr);
  ~Pair();
  // A sends one packet to B and B's packet device receives it (within a guard time).
  bool AToB(std::size_t payload = 100);
  bool BToA(std::size_t payload = 100);
  std::string PeerValue(Side& side, const std::string& key);
  // Waits until no datagram is in flight and both devices' queues stay empty for a while.
  void Settle();
};

}  // namespace ostrevane::platform::awg::testing
