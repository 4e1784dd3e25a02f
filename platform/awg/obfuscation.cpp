#include "platform/awg/obfuscation.h"

#include <charconv>
#include <cstring>

#include "platform/awg/crypto.h"
#include "platform/awg/noise.h"

namespace ostrevane::platform::awg {

namespace {

// Refuses empty text, signs, trailing characters and values above 4294967295; for example "1 " and
// "0x10" fail.
std::optional<std::uint32_t> parseU32(std::string_view text) {
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Indexed by type minus one, matching the order of s and h; the transport entry is the smallest
// transport message, a keepalive.
constexpr std::size_t kMessageSizes[4] = {kInitiationSize, kResponseSize, kCookieReplySize, kKeepaliveSize};

}  // namespace

std::uint32_t HeaderRange::Draw() const { return WireRandomInRange(lo, hi); }

std::string HeaderRange::ToString() const {
  return lo == hi ? std::to_string(lo) : std::to_string(lo) + "-" + std::to_string(hi);
}

// Without a dash both ends are the same number; "1-" and "-5" fail because one side is empty, and
// "200-100" fails because lo exceeds hi.
Result<HeaderRange> ParseHeaderRange(std::string_view text) {
  auto dash = text.find('-');
  auto lo = parseU32(text.substr(0, dash));
  auto hi = dash == std::string_view::npos ? lo : parseU32(text.substr(dash + 1));
  if (!lo || !hi || *lo > *hi) return Fail("invalid header value");
  return HeaderRange{*lo, *hi};
}

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// b takes an even number of hex digits with an optional 0x; t and c take no argument and always
// occupy 4 bytes; r, rc and rd take a length from 1 to kMaxDatagram.
Result<SignatureTag> parseTag(std::string_view name, std::string_view arg) {
  using Kind = SignatureTag::Kind;
  SignatureTag tag;
  if (name == "b") {
    if (arg.starts_with("0x") || arg.starts_with("0X")) arg.remove_prefix(2);
    if (arg.empty() || arg.size() % 2 != 0) return Fail("invalid signature bytes");
    for (std::size_t k = 0; k < arg.size(); k += 2) {
      int hi = hexDigit(arg[k]), lo = hexDigit(arg[k + 1]);
      if (hi < 0 || lo < 0) return Fail("invalid signature bytes");
      tag.bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return tag;
  }
  if (name == "t" || name == "c") {
    if (!arg.empty()) return Fail("unexpected signature argument");
    tag.kind = name == "t" ? Kind::kTimestamp : Kind::kCounter;
    tag.count = 4;
    return tag;
  }
  if (name == "r" || name == "rc" || name == "rd") {
    auto n = parseU32(arg);
    if (!n || *n == 0 || *n > kMaxDatagram) return Fail("invalid signature length");
    tag.kind = name == "r" ? Kind::kRandom : name == "rc" ? Kind::kRandomLetters : Kind::kRandomDigits;
    tag.count = *n;
    return tag;
  }
  return Fail("unknown signature tag");
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Text outside angle brackets is skipped; inside, the first space or tab splits the name from the
// trimmed argument, so "< b 0x01 >" parses.
Result<SignaturePacket> ParseSignaturePacket(std::string_view text) {
  SignaturePacket packet;
  packet.text = std::string(text);
  std::size_t pos = 0;
  int counters = 0;
  while ((pos = text.find('<', pos)) != std::string_view::npos) {
    auto end = text.find('>', pos);
    if (end == std::string_view::npos) return Fail("unterminated signature tag");
    auto body = trim(text.substr(pos + 1, end - pos - 1));
    auto space = body.find_first_of(" \t");
    auto name = body.substr(0, space);
    auto arg = space == std::string_view::npos ? std::string_view() : trim(body.substr(space));
    auto tag = parseTag(name, arg);
    if (!tag) return std::unexpected(tag.error());
    // A second counter tag is refused; for example "<c><c>" fails.
    if (tag->kind == SignatureTag::Kind::kCounter && ++counters > 1) return Fail("repeated signature counter");
    packet.size += tag->kind == SignatureTag::Kind::kBytes ? tag->bytes.size() : tag->count;
    // The running size is checked after each tag, so "<r 40000><r 40000>" fails at 80000 bytes.
    if (packet.size > kMaxDatagram) return Fail("signature packet too long");
    packet.tags.push_back(std::move(*tag));
    pos = end + 1;
  }
  if (packet.tags.empty()) return Fail("empty signature packet");
  return packet;
}

void SignaturePacket::Render(std::chrono::system_clock::time_point now, std::uint32_t counter,
                             std::vector<std::uint8_t>& out) const {
  using Kind = SignatureTag::Kind;
  // Timestamp and counter are written as 4 big-endian bytes; the timestamp is the Unix seconds
  // truncated to 32 bits.
  auto be32 = [&](std::uint32_t v) {
    for (int k = 3; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  for (const auto& tag : tags) {
    std::size_t start = out.size();
    switch (tag.kind) {
      case Kind::kBytes: out.insert(out.end(), tag.bytes.begin(), tag.bytes.end()); break;
      case Kind::kTimestamp:
        be32(static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count()));
        break;
      case Kind::kCounter: be32(counter); break;
      case Kind::kRandom:
        out.resize(start + tag.count);
        RandomBytes({out.data() + start, tag.count});
        break;
      case Kind::kRandomLetters:
      case Kind::kRandomDigits: {
        static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
        bool letters = tag.kind == Kind::kRandomLetters;
        for (std::uint32_t k = 0; k < tag.count; ++k)
          out.push_back(letters ? kLetters[RandomInRange(0, 51)] : static_cast<std::uint8_t>('0' + RandomInRange(0, 9)));
        break;
      }
    }
  }
}

// Compares against a default-constructed value, so any nonzero junk setting, changed prefix or
// range, or any signature packet that is present counts as enabled.
bool Obfuscation::Enabled() const {
  Obfuscation d;
  if (jc || jmin || jmax || s != d.s || h != d.h) return true;
  for (const auto& p : i)
    if (p) return true;
  return false;
}

Status Obfuscation::Validate() const {
  if (jc > kMaxJunkCount) return Fail("junk count out of range");
  if (jmin > jmax) return Fail("jmin exceeds jmax");
  if (jmax >= kMaxDatagram) return Fail("jmax out of range");
  if (jc > 0 && jmax == 0) return Fail("junk size out of range");
  for (int k = 0; k < 4; ++k)
    if (s[k] + kMessageSizes[k] > kMaxDatagram) return Fail("padding out of range");
  for (int a = 0; a < 4; ++a)
    for (int b = a + 1; b < 4; ++b)
      if (h[a].Overlaps(h[b])) return Fail("header ranges overlap");
  return Ok();
}

// Datagrams shorter than a keepalive are dropped. Types 1 to 3 need an exact length of prefix plus
// message size and a type value inside their range; transport is tried last and needs only a
// minimum length. Since Validate keeps the ranges disjoint, at most one range contains the value.
std::optional<Classified> Classify(const Obfuscation& o, std::span<const std::uint8_t> d) {
  if (d.size() < kKeepaliveSize) return std::nullopt;
  auto typeAt = [&](std::size_t off) { return LoadU32(d.data() + off); };
  for (std::uint32_t type = kTypeInitiation; type <= kTypeCookieReply; ++type) {
    std::size_t off = o.Prefix(type);
    // For example with S1 = 15 and H1 = 100-199, a 163-byte datagram whose little-endian word at
    // offset 15 is 150 is an initiation at offset 15.
    if (d.size() == off + kMessageSizes[type - 1] && o.Range(type).Contains(typeAt(off))) return Classified{type, off};
  }
  std::size_t off = o.Prefix(kTypeTransport);
  if (d.size() >= off + kKeepaliveSize && o.Range(kTypeTransport).Contains(typeAt(off)))
    return Classified{kTypeTransport, off};
  return std::nullopt;
}

}  // namespace ostrevane::platform::awg
