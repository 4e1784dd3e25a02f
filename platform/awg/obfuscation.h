#pragma once

// The AmneziaWG obfuscation parameters and what they do on the wire: junk datagrams (Jc, Jmin,
// Jmax) and signature packets (I1..I5) before every initiation, random prefixes (S1..S4) and
// message types drawn from ranges (H1..H4), and the receiver's classification that undoes them.
// With every parameter at its default the wire format is plain WireGuard.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace ostrevane::platform::awg {

constexpr std::size_t kMaxDatagram = 65535;
constexpr std::uint32_t kMaxJunkCount = 128;

// An inclusive range of message-type values.
struct HeaderRange {
  std::uint32_t lo = 0;
  std::uint32_t hi = 0;
  bool Contains(std::uint32_t v) const { return v >= lo && v <= hi; }
  bool Overlaps(const HeaderRange& o) const { return lo <= o.hi && o.lo <= hi; }
  std::uint32_t Draw() const;
  std::string ToString() const;
  bool operator==(const HeaderRange&) const = default;
};

// "x" or "x-y" with x <= y, both decimal u32.
Result<HeaderRange> ParseHeaderRange(std::string_view text);

// One piece of a signature packet.
struct SignatureTag {
  enum class Kind { kBytes, kRandom, kRandomLetters, kRandomDigits, kTimestamp, kCounter };
  Kind kind = Kind::kBytes;
  std::vector<std::uint8_t> bytes;  // kBytes
  std::uint32_t count = 0;          // kRandom*, the number of bytes
};

// A parsed I-packet: `<b 0xHEX>`, `<r N>`, `<rc N>`, `<rd N>`, `<t>` (and `<c>`), text between
// tags ignored; the packet is at most kMaxDatagram bytes.
struct SignaturePacket {
  std::string text;  // as given, for "get"
  std::vector<SignatureTag> tags;
  std::size_t size = 0;
  // Appends the packet's bytes; `counter` feeds `<c>`.
  void Render(std::chrono::system_clock::time_point now, std::uint32_t counter, std::vector<std::uint8_t>& out) const;
};

Result<SignaturePacket> ParseSignaturePacket(std::string_view text);

struct Obfuscation {
  std::uint32_t jc = 0, jmin = 0, jmax = 0;
  std::array<std::uint32_t, 4> s{};  // S1..S4: prefix lengths of initiation, response, cookie, transport
  std::array<HeaderRange, 4> h{{{1, 1}, {2, 2}, {3, 3}, {4, 4}}};
  std::array<std::optional<SignaturePacket>, 5> i;

  // Any parameter away from its default.
  bool Enabled() const;
  // The rules a complete parameter set must meet.
  Status Validate() const;
  // The prefix length and type range of a message type 1..4.
  std::uint32_t Prefix(std::uint32_t type) const { return s[type - 1]; }
  const HeaderRange& Range(std::uint32_t type) const { return h[type - 1]; }
};

// What a received datagram is, after its prefix: the canonical type 1..4 and the prefix length.
struct Classified {
  std::uint32_t type = 0;
  std::size_t offset = 0;
};
std::optional<Classified> Classify(const Obfuscation& o, std::span<const std::uint8_t> datagram);

}  // namespace ostrevane::platform::awg
