/*
 * Builds, parses, masks, compares and prints IP prefixes. A Prefix keeps its address with host
 * bits exactly as given. Masked clears those bits, and Contains compares only the first bits_ bits
 * using per-byte masks from MaskByte. Overlaps reduces to Contains on the shorter prefix. Ordering
 * and hashing take the address first and then the length.
 */
#include <algorithm>

#include "platform/netaddr/netaddr.h"

namespace ostrevane::netaddr {
namespace {

// Parses a prefix length: decimal, no sign, no leading zeros, at most `max`.
std::optional<int> ParseBits(std::string_view text, int max) {
  // Three characters are enough for the largest length, 128. The leading-zero rule refuses "024"
  // but accepts "0".
  if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

// Returns the mask for one byte when bits_left prefix bits remain from that byte on. For example,
// 3 gives 0xff << 5, truncated to 0xe0.
uint8_t MaskByte(int bits_left) {
  if (bits_left >= 8) return 0xff;
  if (bits_left <= 0) return 0;
  return static_cast<uint8_t>(0xff << (8 - bits_left));
}

}  // namespace

Result<Prefix> Prefix::From(const Addr& addr, int bits) {
  if (!addr.IsValid() || addr.HasZone() || bits < 0 || bits > addr.BitLen()) return Fail("invalid IP prefix");
  return Prefix(addr, bits);
}

Result<Prefix> Prefix::Parse(std::string_view text) {
  const size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return Fail("invalid IP prefix");
  auto addr = Addr::Parse(text.substr(0, slash));
  if (!addr || addr->HasZone()) return Fail("invalid IP prefix");
  auto bits = ParseBits(text.substr(slash + 1), addr->BitLen());
  if (!bits) return Fail("invalid IP prefix");
  return Prefix(*addr, *bits);
}

Prefix Prefix::Masked() const {
  if (!IsValid()) return *this;
  Prefix copy = *this;
  for (size_t i = 0; i < copy.addr_.bytes_.size(); ++i) {
    // Byte i gets bits_ - 8i remaining bits. With /20, byte 2 gets 4 (0xf0) and byte 3 gets 0 or
    // less (0).
    copy.addr_.bytes_[i] &= MaskByte(bits_ - static_cast<int>(i) * 8);
  }
  return copy;
}

bool Prefix::Contains(const Addr& addr) const {
  // Families are compared as stored; a mapped address does not match an IPv4 prefix.
  if (!IsValid() || addr.HasZone() || addr.family_ != addr_.family_) return false;
  // The loop covers only the bytes the prefix reaches, so /0 checks nothing and contains every
  // address of its family.
  for (int i = 0; i * 8 < bits_; ++i) {
    const uint8_t mask = MaskByte(bits_ - i * 8);
    if ((addr.bytes_[i] & mask) != (addr_.bytes_[i] & mask)) return false;
  }
  return true;
}

bool Prefix::Overlaps(const Prefix& other) const {
  if (!IsValid() || !other.IsValid() || addr_.family_ != other.addr_.family_) return false;
  // Two prefixes overlap exactly when the shorter one contains the other's address.
  const Prefix& shorter = bits_ <= other.bits_ ? *this : other;
  const Prefix& longer = bits_ <= other.bits_ ? other : *this;
  // The longer prefix's stored address is tested, host bits included.
  return shorter.Contains(longer.addr_);
}

std::string Prefix::ToString() const {
  if (!IsValid()) return "invalid Prefix";
  return addr_.ToString() + "/" + std::to_string(bits_);
}

std::strong_ordering Prefix::operator<=>(const Prefix& other) const {
  // Equal addresses with different lengths are ordered by length, shorter first.
  if (auto c = addr_ <=> other.addr_; c != 0) return c;
  return bits_ <=> other.bits_;
}

size_t Prefix::Hash() const { return addr_.Hash() * 31 + static_cast<size_t>(bits_); }

}  // namespace ostrevane::netaddr
