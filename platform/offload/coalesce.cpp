// Merging packets into GSO frames. The frame in hand keeps the first packet whole (its headers
// become the super-packet's) and appends only the payload of each later one; Frame() then fixes
// the lengths, moves a last PSH onto the shared header and seeds the L4 checksum for the kernel.

#include <algorithm>
#include <cstring>

#include "platform/offload/bytes.h"
#include "platform/offload/offload.h"

namespace ostrevane::platform::offload {
namespace {

using namespace detail;

// A TUN refuses UDP GSO frames of more segments on older kernels.
constexpr std::size_t kMaxUDPSegments = 64;
// The DF bit, in byte 6 of the IPv4 header next to the fragment fields.
constexpr std::uint8_t kIPv4DontFragment = 0x40;

// A correct L4 checksum makes the sum over the L4 bytes, their checksum field included, plus the
// pseudo-header fold to 0xffff.
bool checksumValid(std::span<const std::uint8_t> packet, std::size_t ip_header, std::uint8_t protocol) {
  auto l4 = packet.subspan(ip_header);
  return ChecksumFold(ChecksumAdd(l4, PseudoHeaderSum(packet, protocol, l4.size()))) == 0xffff;
}

// Compares bytes [from, to) at the same positions in both spans, so b must be at least `to` long.
bool equalBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::size_t from, std::size_t to) {
  return std::equal(a.begin() + from, a.begin() + to, b.begin() + from);
}

}  // namespace

// buf_ holds the largest frame, so the first packet of a frame always fits, whatever its size up
// to kMaxPacket.
Coalescer::Coalescer(Offloads offloads) : offloads_(offloads), buf_(kMaxFrame) {}

// Returns kPlain for anything that may not merge; on kTCP or kUDP, ip_header and l4_header hold
// the header lengths. IPv4 needs IHL 5 (no options) and a total length equal to the packet size;
// IPv6 needs a matching payload length, and its next-header byte is taken as the protocol, so any
// extension header gives kPlain.
Coalescer::Kind Coalescer::classify(std::span<const std::uint8_t> packet, std::size_t& ip_header,
                                    std::size_t& l4_header) const {
  std::uint8_t protocol;
  if ((packet[0] >> 4) == 4) {
    if (packet.size() < kIPv4Header || (packet[0] & 0x0f) != 5 || Get16(packet, 2) != packet.size()) return Kind::kPlain;
    // 0x3fff keeps the MF flag and the fragment offset, so a first fragment is refused too.
    if ((Get16(packet, 6) & 0x3fff) != 0) return Kind::kPlain;  // a fragment
    ip_header = kIPv4Header;
    protocol = packet[9];
    if (protocol == kProtoTCP && !(packet[6] & kIPv4DontFragment)) return Kind::kPlain;
  } else if ((packet[0] >> 4) == 6) {
    if (packet.size() < kIPv6Header || Get16(packet, 4) + kIPv6Header != packet.size()) return Kind::kPlain;
    ip_header = kIPv6Header;
    protocol = packet[6];
  } else {
    return Kind::kPlain;
  }
  if (protocol == kProtoTCP) {
    if (packet.size() < ip_header + kTCPHeader) return Kind::kPlain;
    l4_header = (packet[ip_header + 12] >> 4) * 4u;
    std::uint8_t flags = packet[ip_header + 13];
    // The `>=` also refuses a segment with no payload.
    if (l4_header < kTCPHeader || ip_header + l4_header >= packet.size()) return Kind::kPlain;
    if (flags & (kTCPSyn | kTCPFin | kTCPRst | kTCPUrg)) return Kind::kPlain;
    return checksumValid(packet, ip_header, protocol) ? Kind::kTCP : Kind::kPlain;
  }
  if (protocol == kProtoUDP && offloads_.udp) {
    l4_header = kUDPHeader;
    // The UDP length must cover exactly the rest of the packet, with a non-empty payload.
    if (packet.size() <= ip_header + kUDPHeader || Get16(packet, ip_header + 4) != packet.size() - ip_header) {
      return Kind::kPlain;
    }
    if (Get16(packet, ip_header + 6) == 0) return Kind::kPlain;  // no checksum: nothing to vouch for
    return checksumValid(packet, ip_header, protocol) ? Kind::kUDP : Kind::kPlain;
  }
  return Kind::kPlain;
}

// A finished frame takes nothing more until Reset.
bool Coalescer::joins(std::span<const std::uint8_t> packet, Kind kind, std::size_t ip_header,
                      std::size_t l4_header) const {
  if (finished_ || kind == Kind::kPlain || kind != kind_ || ip_header != ip_header_ || l4_header != l4_header_) {
    return false;
  }
  std::size_t payload = packet.size() - ip_header - l4_header;
  // Once a payload shorter than segment_ has joined, the frame is closed, since only the last
  // segment may be shorter; a longer payload could not be cut back at gso_size.
  if (last_payload_ != segment_ || payload > segment_ || length_ + payload > buf_.size()) return false;
  if (kind == Kind::kUDP && count_ == kMaxUDPSegments) return false;
  // A packet with PSH closes the frame as its last segment.
  if (last_psh_) return false;
  std::span<const std::uint8_t> first(buf_.data() + kVirtioHeaderSize, ip_header_ + l4_header_);
  if (ip_header == kIPv4Header) {
    // Bytes 1 and 8 are TOS and TTL; the protocol byte needs no comparison because the kinds
    // already match.
    if (packet[1] != first[1] || packet[8] != first[8] || Get16(packet, 4) != next_id_) return false;
    if ((packet[6] & kIPv4DontFragment) != (first[6] & kIPv4DontFragment) || !equalBytes(packet, first, 12, 20)) {
      return false;
    }
  } else if (!equalBytes(packet, first, 0, 4) || packet[7] != first[7] || !equalBytes(packet, first, 8, 40)) {
    return false;
  }
  auto l4 = packet.subspan(ip_header);
  auto first_l4 = first.subspan(ip_header);
  if (!equalBytes(l4, first_l4, 0, 4)) return false;  // ports
  if (kind == Kind::kUDP) return true;
  constexpr std::uint8_t kVarying = kTCPPsh | kTCPCwr;
  // The sequence number must continue the previous payload; bytes 8..12 are the ack and 14..16 the
  // window.
  if (Get32(l4, 4) != next_seq_ || !equalBytes(l4, first_l4, 8, 12) || !equalBytes(l4, first_l4, 14, 16)) return false;
  // CWR is allowed only on the first packet; every flag but PSH and CWR must equal the first
  // packet's.
  if ((l4[13] & kTCPCwr) || (l4[13] & ~kVarying) != (first_l4[13] & ~kVarying)) return false;
  return equalBytes(l4, first_l4, kTCPHeader, l4_header);  // options, timestamps included
}

// For kPlain only the copy and the lengths matter, since joins refuses any plain frame. The casts
// wrap the next id modulo 2^16 and the next sequence number modulo 2^32.
void Coalescer::start(std::span<const std::uint8_t> packet, Kind kind, std::size_t ip_header, std::size_t l4_header) {
  std::memcpy(buf_.data() + kVirtioHeaderSize, packet.data(), packet.size());
  length_ = kVirtioHeaderSize + packet.size();
  count_ = 1;
  kind_ = kind;
  ip_header_ = ip_header;
  l4_header_ = l4_header;
  if (kind == Kind::kPlain) return;
  segment_ = last_payload_ = packet.size() - ip_header - l4_header;
  if (ip_header == kIPv4Header) next_id_ = static_cast<std::uint16_t>(Get16(packet, 4) + 1);
  if (kind == Kind::kTCP) {
    next_seq_ = static_cast<std::uint32_t>(Get32(packet, ip_header + 4) + segment_);
    last_psh_ = packet[ip_header + 13] & kTCPPsh;
  }
}

// On an empty coalescer any packet of valid length is taken, plain ones included, so the usage
// loop always makes progress.
bool Coalescer::Add(std::span<const std::uint8_t> packet) {
  if (packet.empty() || packet.size() > kMaxPacket) return false;
  std::size_t ip_header = 0, l4_header = 0;
  Kind kind = classify(packet, ip_header, l4_header);
  if (count_ == 0) {
    start(packet, kind, ip_header, l4_header);
    return true;
  }
  if (!joins(packet, kind, ip_header, l4_header)) return false;
  std::size_t skip = ip_header + l4_header;
  std::size_t payload = packet.size() - skip;
  // Only the payload is appended; the headers stay those of the first packet.
  std::memcpy(buf_.data() + length_, packet.data() + skip, payload);
  length_ += payload;
  ++count_;
  last_payload_ = payload;
  if (ip_header == kIPv4Header) ++next_id_;
  if (kind == Kind::kTCP) {
    next_seq_ += static_cast<std::uint32_t>(payload);
    last_psh_ = packet[ip_header + 13] & kTCPPsh;
  }
  return true;
}

// A single packet goes out with an all-default header (no GSO, no checksum request). With two or
// more, e.g. IPv4 TCP with 20-byte headers and payloads of 1000 and 400: total length 1440,
// gso_size 1000, hdr_len 40, csum_start 20, csum_offset 16, and the checksum field gets the
// uncomplemented pseudo-header sum over 1420 L4 bytes for the kernel to complete per segment.
void Coalescer::finish() {
  finished_ = true;
  VirtioHeader header;
  std::span<std::uint8_t> packet(buf_.data() + kVirtioHeaderSize, length_ - kVirtioHeaderSize);
  if (count_ >= 2) {
    bool v4 = ip_header_ == kIPv4Header;
    if (v4) {
      Put16(packet, 2, static_cast<std::uint16_t>(packet.size()));
      SetIPv4Checksum(packet.first(kIPv4Header));
    } else {
      Put16(packet, 4, static_cast<std::uint16_t>(packet.size() - kIPv6Header));
    }
    auto l4 = packet.subspan(ip_header_);
    bool tcp = kind_ == Kind::kTCP;
    std::size_t field = tcp ? kTCPChecksumOffset : kUDPChecksumOffset;
    // The shared header carries the first packet's flags, so a PSH seen on the last packet is set
    // here.
    if (tcp && last_psh_) l4[13] |= kTCPPsh;
    if (!tcp) Put16(l4, 4, static_cast<std::uint16_t>(l4.size()));
    Put16(l4, field, ChecksumFold(PseudoHeaderSum(packet, tcp ? kProtoTCP : kProtoUDP, l4.size())));
    header.flags = kNeedsChecksum;
    header.gso_type = !tcp ? kGSOUDP : v4 ? kGSOTCPv4 : kGSOTCPv6;
    // Only the first packet can carry CWR, and its flags are the ones kept in the header.
    if (tcp && (l4[13] & kTCPCwr)) header.gso_type |= kGSOECN;
    header.hdr_len = static_cast<std::uint16_t>(ip_header_ + l4_header_);
    header.gso_size = static_cast<std::uint16_t>(segment_);
    header.csum_start = static_cast<std::uint16_t>(ip_header_);
    header.csum_offset = static_cast<std::uint16_t>(field);
  }
  WriteHeader(header, std::span<std::uint8_t, kVirtioHeaderSize>(buf_.data(), kVirtioHeaderSize));
}

std::span<const std::uint8_t> Coalescer::Frame() {
  if (count_ == 0) return {};
  // finish runs once per frame; finished_ also keeps later Add calls from joining it.
  if (!finished_) finish();
  return {buf_.data(), length_};
}

// buf_ is left as it is, since start overwrites what it needs. last_psh_ must be cleared because
// start sets it only for TCP and joins refuses on it.
void Coalescer::Reset() {
  count_ = 0;
  length_ = 0;
  finished_ = false;
  last_psh_ = false;
}

}  // namespace ostrevane::platform::offload
