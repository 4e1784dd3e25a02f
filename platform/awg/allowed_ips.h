#pragma once

// Which peer an inner address belongs to: longest-prefix match over every peer's allowed IPs.
// An immutable table; the device swaps in a new one on each configuration change, so lookups on
// the packet path take no lock.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace ostrevane::platform::awg {

struct IpPrefix {
  std::array<std::uint8_t, 16> addr{};  // masked to `bits`
  std::uint8_t bits = 0;
  bool v6 = false;

  static Result<IpPrefix> Parse(std::string_view text);  // "a.b.c.d/n", "v6/n", a bare address = full length
  bool Contains(const std::uint8_t* ip, bool ip_v6) const;
  std::string ToString() const;
  bool operator==(const IpPrefix&) const = default;
};

class Peer;

class AllowedIps {
 public:
  struct Entry {
    IpPrefix prefix;
    std::shared_ptr<Peer> peer;
  };
  explicit AllowedIps(std::vector<Entry> entries);

  // The peer owning an address, or nullptr; valid while the table lives.
  const std::shared_ptr<Peer>* Lookup(const std::uint8_t* ip, bool v6) const;

 private:
  std::vector<Entry> entries_;  // longest prefix first
};

// The source and destination address of an IPv4 or IPv6 packet; false when it is neither.
struct PacketAddrs {
  const std::uint8_t* src = nullptr;
  const std::uint8_t* dst = nullptr;
  bool v6 = false;
  std::size_t length = 0;  // the length the IP header claims
};
bool ReadPacketAddrs(std::span<const std::uint8_t> packet, PacketAddrs& out);

}  // namespace ostrevane::platform::awg
