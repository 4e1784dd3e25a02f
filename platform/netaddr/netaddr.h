#pragma once

// IP address values shared by the whole tunnel engine: `Addr` (an IPv4 or IPv6 address, the
// latter with an optional zone), `Prefix` (an address with a prefix length) and `AddrPort` (an
// address with a port). All three are small immutable values: comparable, ordered and hashable,
// so they work as keys of std::map, std::set and the unordered containers.
//
// Parsing is strict and never consults the system:
//   - IPv4 is exactly four decimal parts of 0 to 255 without leading zeros ("1.2.3.4"; "01.2.3.4",
//     "1.2.3", "0x7f.0.0.1" and "1.2.3.4 " are refused), so no text means one thing here and
//     another to inet_aton;
//   - IPv6 is the RFC 4291 text form, with at most one "::", groups of 1 to 4 hex digits and an
//     optional dotted IPv4 tail ("::ffff:1.2.3.4");
//   - an IPv6 address may carry a zone after "%" ("fe80::1%12", "fe80::1%eth0"); `Addr::Parse`
//     and `AddrPort::Parse` accept it, `Prefix::Parse` refuses it. Callers whose input must not
//     carry a zone check `HasZone()`.
//
// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) stays IPv6 until `Unmap()` turns it into the IPv4
// address; `Is4()` is false for it and prefix containment is family-strict, so
// 198.18.0.0/15 does not contain ::ffff:198.18.0.1. The classification predicates (loopback,
// multicast, link-local, private, unspecified) look through the mapping, so a mapped loopback
// address is loopback.
//
// Text output is canonical: dotted decimal for IPv4, RFC 5952 for IPv6 (lower case, no leading
// zeros, the longest run of two or more zero groups as "::", the first of equal runs), mapped
// addresses as "::ffff:a.b.c.d", a zone after "%"; an address with a port puts IPv6 in brackets
// ("[2001:db8::1]:51820"). An invalid (default-constructed) value prints as "invalid IP".

#include <sys/socket.h>

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/error.h"

namespace ostrevane::netaddr {

class Prefix;

class Addr {
 public:
  // The invalid address: not IPv4, not IPv6; every predicate is false for it.
  Addr() = default;

  static Addr V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  static Addr V4(const std::array<uint8_t, 4>& bytes);
  // From a number in host order: 0xC6120001 is 198.18.0.1.
  static Addr V4FromUint32(uint32_t value);
  static Addr V6(const std::array<uint8_t, 16>& bytes, std::string zone = {});
  // From 4 (IPv4) or 16 (IPv6) bytes in network order, as found in packet headers; nullopt for any
  // other length.
  static std::optional<Addr> FromSlice(std::span<const uint8_t> bytes);
  static Addr V4Unspecified() { return V4(0, 0, 0, 0); }
  static Addr V6Unspecified() { return V6({}); }

  // Strict text forms as described above; a zone is accepted on IPv6 only.
  [[nodiscard]] static Result<Addr> Parse(std::string_view text);

  bool IsValid() const { return family_ != Family::kNone; }
  bool Is4() const { return family_ == Family::kV4; }
  bool Is6() const { return family_ == Family::kV6; }
  // An IPv6 address of the form ::ffff:a.b.c.d.
  bool Is4In6() const;
  // 32 for IPv4, 128 for IPv6, 0 for the invalid address.
  int BitLen() const;

  // The IPv4 address behind an IPv4-mapped IPv6 address (its zone dropped); any other address
  // unchanged.
  Addr Unmap() const;
  bool HasZone() const { return !zone_.empty(); }
  const std::string& Zone() const { return zone_; }
  // The same IPv6 address with another zone (empty removes it); IPv4 and invalid unchanged.
  Addr WithZone(std::string zone) const;

  // The address bytes in network order. As4 requires Is4() or Is4In6(); As16 of an IPv4 address
  // is its mapped form.
  std::array<uint8_t, 4> As4() const;
  std::array<uint8_t, 16> As16() const;
  // The IPv4 address as a number in host order; requires Is4() or Is4In6().
  uint32_t AsUint32() const;

  // Classification, looking through the IPv4 mapping.
  bool IsUnspecified() const;         // 0.0.0.0, ::
  bool IsLoopback() const;            // 127.0.0.0/8, ::1
  bool IsMulticast() const;           // 224.0.0.0/4, ff00::/8
  bool IsLinkLocalUnicast() const;    // 169.254.0.0/16, fe80::/10
  bool IsLinkLocalMulticast() const;  // 224.0.0.0/24, ff02::/16
  bool IsPrivate() const;             // 10/8, 172.16/12, 192.168/16, fc00::/7

  // The prefix of `bits` leading bits that contains this address, host bits cleared (the zone
  // dropped). Fails when bits is outside 0 to BitLen() or the address is invalid.
  [[nodiscard]] Result<Prefix> PrefixOf(int bits) const;

  std::string ToString() const;

  // Ordered by family (invalid, IPv4, IPv6), then by bytes, then by zone.
  std::strong_ordering operator<=>(const Addr& other) const;
  bool operator==(const Addr& other) const = default;

  size_t Hash() const;

 private:
  friend class Prefix;
  enum class Family : uint8_t { kNone, kV4, kV6 };

  Family family_ = Family::kNone;
  // IPv4 in the first four bytes, the rest zero; IPv6 in all sixteen.
  std::array<uint8_t, 16> bytes_{};
  std::string zone_;
};

class Prefix {
 public:
  // The invalid prefix.
  Prefix() = default;

  // Fails when the address is invalid, has a zone, or bits is outside 0 to its BitLen(). Host
  // bits are kept; `Masked()` clears them.
  [[nodiscard]] static Result<Prefix> From(const Addr& addr, int bits);
  // "address/length": the address without a zone, the length decimal without sign or leading
  // zeros. An IPv4-mapped address stays IPv6 with a length up to 128.
  [[nodiscard]] static Result<Prefix> Parse(std::string_view text);

  bool IsValid() const { return addr_.IsValid(); }
  const Addr& addr() const { return addr_; }
  int bits() const { return bits_; }
  bool IsSingleIP() const { return IsValid() && bits_ == addr_.BitLen(); }

  // The same prefix with the host bits cleared.
  Prefix Masked() const;
  // True for an address of the same family, without a zone, whose leading bits match.
  bool Contains(const Addr& addr) const;
  bool Overlaps(const Prefix& other) const;

  std::string ToString() const;

  std::strong_ordering operator<=>(const Prefix& other) const;
  bool operator==(const Prefix& other) const = default;

  size_t Hash() const;

 private:
  Prefix(Addr addr, int bits) : addr_(std::move(addr)), bits_(bits) {}

  Addr addr_;
  int bits_ = 0;
};

class AddrPort {
 public:
  AddrPort() = default;
  AddrPort(Addr addr, uint16_t port) : addr_(std::move(addr)), port_(port) {}

  // "1.2.3.4:80", "[2001:db8::1]:443", "[fe80::1%eth0]:53"; the port decimal, 0 to 65535, without
  // sign or leading zeros. IPv6 must be in brackets, IPv4 must not.
  [[nodiscard]] static Result<AddrPort> Parse(std::string_view text);

  // A socket address: sockaddr_in for IPv4, sockaddr_in6 for IPv6 (also a mapped address). A
  // numeric zone becomes the scope id, an interface name is looked up (if_nametoindex). Fails for
  // an invalid address or an unknown interface name.
  struct Sockaddr {
    sockaddr_storage storage{};
    socklen_t length = 0;
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  };
  [[nodiscard]] Result<Sockaddr> ToSockaddr() const;
  // From an AF_INET or AF_INET6 socket address; a non-zero scope id becomes a numeric zone.
  // Fails for another family or a length too short for it.
  [[nodiscard]] static Result<AddrPort> FromSockaddr(const sockaddr* address, socklen_t length);

  bool IsValid() const { return addr_.IsValid(); }
  const Addr& addr() const { return addr_; }
  uint16_t port() const { return port_; }

  std::string ToString() const;

  std::strong_ordering operator<=>(const AddrPort& other) const;
  bool operator==(const AddrPort& other) const = default;

  size_t Hash() const;

 private:
  Addr addr_;
  uint16_t port_ = 0;
};

// Splits "host:port" or "[host]:port" at the last colon. A host containing a colon must stand in
// brackets; brackets are removed; the port is returned unchecked but must be non-empty. Nothing
// is parsed or looked up: the host may be a name or an address text.
[[nodiscard]] std::optional<std::pair<std::string_view, std::string_view>> SplitHostPort(std::string_view text);

// A port text: decimal, 1 to 5 digits without sign or leading zeros, at most 65535.
[[nodiscard]] std::optional<uint16_t> ParsePort(std::string_view text);

}  // namespace ostrevane::netaddr

template <>
struct std::hash<ostrevane::netaddr::Addr> {
  size_t operator()(const ostrevane::netaddr::Addr& a) const noexcept { return a.Hash(); }
};
template <>
struct std::hash<ostrevane::netaddr::Prefix> {
  size_t operator()(const ostrevane::netaddr::Prefix& p) const noexcept { return p.Hash(); }
};
template <>
struct std::hash<ostrevane::netaddr::AddrPort> {
  size_t operator()(const ostrevane::netaddr::AddrPort& a) const noexcept { return a.Hash(); }
};
