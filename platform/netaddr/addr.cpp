/*
 * Addr stores a family tag, a 16-byte array with IPv4 in its first four bytes, and an optional
 * zone. The constructors fill those three fields, and the helpers in text.h do the syntax work for
 * Parse and ToString. Every classification predicate first calls Unmap, so an IPv4-mapped address
 * is judged as IPv4. Ordering and hashing cover all three fields, matching the defaulted ==.
 */
#include <algorithm>

#include "platform/netaddr/netaddr.h"
#include "platform/netaddr/text.h"

namespace ostrevane::netaddr {
namespace {

// The first twelve bytes of ::ffff:a.b.c.d; the IPv4 bytes follow at offsets 12 to 15.
constexpr std::array<uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

}  // namespace

Addr Addr::V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return V4(std::array<uint8_t, 4>{a, b, c, d}); }

Addr Addr::V4(const std::array<uint8_t, 4>& bytes) {
  Addr addr;
  addr.family_ = Family::kV4;
  std::copy(bytes.begin(), bytes.end(), addr.bytes_.begin());
  return addr;
}

Addr Addr::V4FromUint32(uint32_t value) {
  // Most significant byte first: 0xC6120001 gives 198, 18, 0, 1.
  return V4(static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value));
}

Addr Addr::V6(const std::array<uint8_t, 16>& bytes, std::string zone) {
  Addr addr;
  addr.family_ = Family::kV6;
  addr.bytes_ = bytes;
  addr.zone_ = std::move(zone);
  return addr;
}

std::optional<Addr> Addr::FromSlice(std::span<const uint8_t> bytes) {
  if (bytes.size() == 4) return V4({bytes[0], bytes[1], bytes[2], bytes[3]});
  // Sixteen bytes always become IPv6 without a zone, even when they hold the mapped form.
  if (bytes.size() != 16) return std::nullopt;
  std::array<uint8_t, 16> copy;
  std::copy(bytes.begin(), bytes.end(), copy.begin());
  return V6(copy);
}

Result<Addr> Addr::Parse(std::string_view text) {
  // A colon decides the family: text without one, even with a "%", goes whole to the IPv4 parser.
  if (text.find(':') == std::string_view::npos) {
    auto v4 = detail::ParseV4(text);
    if (!v4) return Fail("invalid IP address");
    return V4(*v4);
  }
  std::string_view zone;
  if (const size_t percent = text.find('%'); percent != std::string_view::npos) {
    zone = text.substr(percent + 1);
    text = text.substr(0, percent);
    // The zone is cut at the first "%", and "fe80::1%" is refused for its empty zone.
    if (zone.empty()) return Fail("invalid IP address");
  }
  auto v6 = detail::ParseV6(text);
  if (!v6) return Fail("invalid IP address");
  return V6(*v6, std::string(zone));
}

bool Addr::Is4In6() const {
  return Is6() && std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), bytes_.begin());
}

int Addr::BitLen() const {
  switch (family_) {
    case Family::kV4: return 32;
    case Family::kV6: return 128;
    case Family::kNone: break;
  }
  return 0;
}

Addr Addr::Unmap() const {
  if (!Is4In6()) return *this;
  // As4 reads bytes 12 to 15 here, and the zone is not carried over.
  return V4(As4());
}

Addr Addr::WithZone(std::string zone) const {
  if (!Is6()) return *this;
  Addr copy = *this;
  copy.zone_ = std::move(zone);
  return copy;
}

std::array<uint8_t, 4> Addr::As4() const {
  const size_t offset = Is4() ? 0 : 12;
  return {bytes_[offset], bytes_[offset + 1], bytes_[offset + 2], bytes_[offset + 3]};
}

std::array<uint8_t, 16> Addr::As16() const {
  // IPv6 and invalid values are returned as stored; IPv4 is rebuilt as ::ffff:a.b.c.d.
  if (!Is4()) return bytes_;
  std::array<uint8_t, 16> mapped{};
  std::copy(kMappedPrefix.begin(), kMappedPrefix.end(), mapped.begin());
  std::copy(bytes_.begin(), bytes_.begin() + 4, mapped.begin() + 12);
  return mapped;
}

uint32_t Addr::AsUint32() const {
  const auto b = As4();
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

bool Addr::IsUnspecified() const {
  const Addr a = Unmap();
  // The invalid address also stores all-zero bytes, so without this guard it would count as
  // unspecified.
  if (!a.IsValid()) return false;
  return std::all_of(a.bytes_.begin(), a.bytes_.end(), [](uint8_t b) { return b == 0; });
}

bool Addr::IsLoopback() const {
  const Addr a = Unmap();
  if (a.Is4()) return a.bytes_[0] == 127;
  // The whole array is compared; a mapped 127.x address was already turned into IPv4 above.
  if (a.Is6()) return a.bytes_ == std::array<uint8_t, 16>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return false;
}

bool Addr::IsMulticast() const {
  const Addr a = Unmap();
  // A top nibble of 0xe covers first bytes 224 to 239.
  if (a.Is4()) return (a.bytes_[0] & 0xf0) == 0xe0;
  if (a.Is6()) return a.bytes_[0] == 0xff;
  return false;
}

bool Addr::IsLinkLocalUnicast() const {
  const Addr a = Unmap();
  if (a.Is4()) return a.bytes_[0] == 169 && a.bytes_[1] == 254;
  if (a.Is6()) return a.bytes_[0] == 0xfe && (a.bytes_[1] & 0xc0) == 0x80;
  return false;
}

bool Addr::IsLinkLocalMulticast() const {
  const Addr a = Unmap();
  if (a.Is4()) return a.bytes_[0] == 224 && a.bytes_[1] == 0 && a.bytes_[2] == 0;
  if (a.Is6()) return a.bytes_[0] == 0xff && a.bytes_[1] == 0x02;
  return false;
}

bool Addr::IsPrivate() const {
  const Addr a = Unmap();
  if (a.Is4()) {
    // The 0xf0 mask on the second byte accepts 172.16 to 172.31.
    return a.bytes_[0] == 10 || (a.bytes_[0] == 172 && (a.bytes_[1] & 0xf0) == 16) ||
           (a.bytes_[0] == 192 && a.bytes_[1] == 168);
  }
  // Masking the low bit accepts first bytes 0xfc and 0xfd.
  if (a.Is6()) return (a.bytes_[0] & 0xfe) == 0xfc;
  return false;
}

Result<Prefix> Addr::PrefixOf(int bits) const {
  // The zone is dropped first because Prefix::From refuses a zoned address; From also checks
  // validity and the bit range.
  auto prefix = Prefix::From(WithZone({}), bits);
  if (!prefix) return prefix;
  return prefix->Masked();
}

std::string Addr::ToString() const {
  switch (family_) {
    case Family::kV4: return detail::FormatV4(As4());
    case Family::kV6: {
      std::string text = detail::FormatV6(bytes_);
      if (!zone_.empty()) text += "%" + zone_;
      return text;
    }
    case Family::kNone: break;
  }
  return "invalid IP";
}

std::strong_ordering Addr::operator<=>(const Addr& other) const {
  // The Family enum order gives invalid < IPv4 < IPv6, so mapped addresses sort after every IPv4
  // address.
  if (auto c = family_ <=> other.family_; c != 0) return c;
  if (auto c = bytes_ <=> other.bytes_; c != 0) return c;
  return zone_ <=> other.zone_;
}

size_t Addr::Hash() const {
  // FNV-1a over the family and bytes, mixed with the zone's hash; cheap and well spread.
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint8_t byte) { h = (h ^ byte) * 1099511628211ull; };
  mix(static_cast<uint8_t>(family_));
  for (uint8_t b : bytes_) mix(b);
  // The zone is mixed in only when present, so an unzoned address hashes from family and bytes
  // alone.
  if (!zone_.empty()) h ^= std::hash<std::string>{}(zone_) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return static_cast<size_t>(h);
}
}  // namespace ostrevane::netaddr
