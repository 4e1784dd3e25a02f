/*
 * Parses allowed-IP prefixes, matches addresses against them, and reads the addresses from an IP
 * packet's header. AllowedIps sorts its entries by prefix length once, at construction, so
 * Lookup's first match in a linear scan is the longest prefix, and equal lengths keep their given
 * order. ReadPacketAddrs returns pointers into the packet, in the byte form Contains and Lookup
 * take.
 */
#include "platform/awg/allowed_ips.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace ostrevane::platform::awg {

Result<IpPrefix> IpPrefix::Parse(std::string_view text) {
  if (text.size() > 64) return Fail("invalid allowed ip");
  auto slash = text.find('/');
  std::string host(text.substr(0, slash));
  IpPrefix p;
  // An IPv4 address fills only the first 4 of the 16 bytes; the rest stay zero.
  if (inet_pton(AF_INET, host.c_str(), p.addr.data()) == 1) {
    p.v6 = false;
  } else if (inet_pton(AF_INET6, host.c_str(), p.addr.data()) == 1) {
    p.v6 = true;
  } else {
    return Fail("invalid allowed ip");
  }
  unsigned max = p.v6 ? 128 : 32, bits = max;
  if (slash != std::string_view::npos) {
    auto num = text.substr(slash + 1);
    auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), bits);
    if (num.empty() || ec != std::errc() || end != num.data() + num.size() || bits > max)
      return Fail("invalid allowed ip prefix length");
  }
  p.bits = static_cast<std::uint8_t>(bits);
  for (unsigned k = 0; k < 16; ++k) {
    // Clears the host bits so Contains can compare bytes directly and operator== finds equal
    // networks equal. For /20, byte 2 keeps 4 bits (0xff00 >> 4 gives 0xf0), and bytes 3 and up
    // become zero.
    unsigned keep = bits > 8 * k ? std::min(8u, bits - 8 * k) : 0;
    p.addr[k] &= static_cast<std::uint8_t>(0xff00 >> keep);
  }
  return p;
}

bool IpPrefix::Contains(const std::uint8_t* ip, bool ip_v6) const {
  if (ip_v6 != v6) return false;
  // For /20, the first 2 bytes are compared whole, then byte 2 under mask 0xf0.
  unsigned full = bits / 8, rest = bits % 8;
  if (std::memcmp(ip, addr.data(), full) != 0) return false;
  if (rest == 0) return true;
  std::uint8_t mask = static_cast<std::uint8_t>(0xff00 >> rest);
  return (ip[full] & mask) == addr[full];
}

std::string IpPrefix::ToString() const {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, addr.data(), text, sizeof(text));
  return std::string(text) + "/" + std::to_string(bits);
}

AllowedIps::AllowedIps(std::vector<Entry> entries) : entries_(std::move(entries)) {
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const Entry& a, const Entry& b) { return a.prefix.bits > b.prefix.bits; });
}

const std::shared_ptr<Peer>* AllowedIps::Lookup(const std::uint8_t* ip, bool v6) const {
  for (const auto& e : entries_)
    if (e.prefix.Contains(ip, v6)) return &e.peer;
  return nullptr;
}

bool ReadPacketAddrs(std::span<const std::uint8_t> p, PacketAddrs& out) {
  if (p.empty()) return false;
  int version = p[0] >> 4;
  if (version == 4 && p.size() >= 20) {
    out.v6 = false;
    out.src = p.data() + 12;
    out.dst = p.data() + 16;
    // The IPv4 total length already counts the header.
    out.length = std::size_t(p[2]) << 8 | p[3];
    return true;
  }
  if (version == 6 && p.size() >= 40) {
    out.v6 = true;
    out.src = p.data() + 8;
    out.dst = p.data() + 24;
    // The IPv6 payload length leaves out the 40-byte fixed header, so it is added back.
    out.length = (std::size_t(p[4]) << 8 | p[5]) + 40;
    return true;
  }
  return false;
}

}  // namespace ostrevane::platform::awg
