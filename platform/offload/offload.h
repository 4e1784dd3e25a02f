#pragma once

// The segmentation offloads of a TUN device opened with IFF_VNET_HDR: the virtio-net header in
// front of every frame, the offloads the kernel may hand us, cutting a GSO frame the kernel (or a
// peer) sends into MTU-sized IP packets, and merging IP packets into as few GSO frames as the
// rules allow before they are written.
//
// A frame is the 10-byte virtio-net header followed by one IP packet of up to 65535 bytes. On a
// GSO frame that packet is a super-packet: one IP and L4 header, then the payload of all its
// segments, its L4 checksum field holding the pseudo-header sum (not complemented) over the
// whole L4 length. The kernel cuts it at gso_size on the way; we cut it ourselves when the next
// hop carries plain packets.
//
// Nothing here allocates per packet or takes a lock; a Coalescer belongs to one writer thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/base/error.h"

namespace ostrevane::platform::offload {

inline constexpr std::size_t kVirtioHeaderSize = 10;
inline constexpr std::size_t kMaxPacket = 65535;
// A read buffer that holds any frame the kernel hands out.
inline constexpr std::size_t kMaxFrame = kVirtioHeaderSize + kMaxPacket;

// virtio_net_hdr.flags
inline constexpr std::uint8_t kNeedsChecksum = 1;  // complete the L4 checksum from csum_start
inline constexpr std::uint8_t kDataValid = 2;      // the checksum need not be verified
// virtio_net_hdr.gso_type
inline constexpr std::uint8_t kGSONone = 0;
inline constexpr std::uint8_t kGSOTCPv4 = 1;
inline constexpr std::uint8_t kGSOTCPv6 = 4;
inline constexpr std::uint8_t kGSOUDP = 5;
inline constexpr std::uint8_t kGSOECN = 0x80;

struct VirtioHeader {
  std::uint8_t flags = 0;
  std::uint8_t gso_type = kGSONone;
  std::uint16_t hdr_len = 0;
  std::uint16_t gso_size = 0;
  std::uint16_t csum_start = 0;
  std::uint16_t csum_offset = 0;
  bool operator==(const VirtioHeader&) const = default;
};

// The header is in the host's byte order (the TUN is a little-endian virtio device here).
// ReadHeader fails with "short frame" when fewer than kVirtioHeaderSize bytes are given.
[[nodiscard]] Result<VirtioHeader> ReadHeader(std::span<const std::uint8_t> frame);
void WriteHeader(const VirtioHeader& header, std::span<std::uint8_t, kVirtioHeaderSize> out);

// What the kernel may hand us on reads once EnableOffloads succeeded (checksum offload always
// comes with either). Writes of GSO frames need no offload setting; UDP ones need a kernel that
// has UDP segmentation, which `udp` tells.
struct Offloads {
  bool tcp = false;  // TSO4, TSO6 and ECN
  bool udp = false;  // USO4 and USO6
};

// Sets TUNSETOFFLOAD on a TUN opened with IFF_VNET_HDR: checksum, TSO4/6 with ECN and USO4/6,
// falling back to TSO only and then to nothing where the kernel refuses (EINVAL). Fails only
// when the descriptor takes no offload setting at all (not a TUN).
[[nodiscard]] Result<Offloads> EnableOffloads(int tun_fd);

// Cuts the IP packet of a frame into plain packets, each in its own buffer from `offset`, with
// its length in the matching `sizes` slot, and returns how many. A GSO frame becomes MTU-sized
// segments with their own IP and L4 headers and full checksums (IPv4 ids step by one, TCP
// sequence numbers by gso_size, FIN and PSH on the last segment only, CWR on the first only);
// a frame with kNeedsChecksum and no GSO becomes the same packet with its checksum completed;
// any other frame is copied as it is.
// Errors: "short buffer" when a segment does not fit its buffer or the buffers run out (nothing
// of the frame counts as delivered); "invalid gso frame" when the header does not describe the
// packet (lengths, offsets, IP version, protocol, zero gso_size).
[[nodiscard]] Result<std::size_t> Split(const VirtioHeader& header, std::span<const std::uint8_t> packet,
                                        std::span<const std::span<std::uint8_t>> bufs, std::span<std::size_t> sizes,
                                        std::size_t offset);

// Buffers a reader of a TUN with offloads offers Split: a 64 KB frame of segments that fill an
// MTU of 576 or more. A frame of more segments than buffers fails as "short buffer".
inline constexpr std::size_t kMaxSegments = 128;

// Room for the packets of one frame, cut by Split, for readers that hand packets on one at a
// time. Sized per frame from its gso_size and kept between frames; one per thread.
class Segments {
 public:
  // Cuts the frame; fails like Split, and with "invalid gso frame" when its segments would take
  // far more room than any frame the kernel makes.
  [[nodiscard]] Result<std::size_t> Cut(const VirtioHeader& header, std::span<const std::uint8_t> packet);
  std::span<const std::uint8_t> Packet(std::size_t i) const { return {spans_[i].data(), sizes_[i]}; }

 private:
  std::vector<std::uint8_t> storage_;
  std::vector<std::span<std::uint8_t>> spans_;
  std::vector<std::size_t> sizes_;
};

// Merges IP packets, in the order given, into frames for a TUN with a virtio-net header. In-order
// TCP segments of one flow become one TCP GSO frame when all of these hold: same addresses and
// ports and IP version; no IPv4 options or IPv6 extension headers; IPv4 DF set, ids consecutive,
// same TOS and TTL; IPv6 same traffic class, flow label and hop limit; seq continues the
// previous segment; same ack, window and option bytes; same flags except PSH (last segment only)
// and CWR (first segment only); no SYN, FIN, RST or URG; every payload of the first one's size,
// the last one possibly shorter; a valid checksum on each. UDP datagrams of one flow merge the
// same way into a UDP GSO frame when `udp` is on (at most 64 of them). Every other packet is a
// frame of its own, written as it is.
//
// Use: for each packet, `if (!c.Add(p)) { write(c.Frame()); c.Reset(); c.Add(p); }`, then write
// the last Frame() if !Empty(). Add refuses a packet on an empty coalescer only when it is
// empty or longer than kMaxPacket.
class Coalescer {
 public:
  explicit Coalescer(Offloads offloads = {});

  // Appends the packet to the frame in hand; false when it cannot join it.
  [[nodiscard]] bool Add(std::span<const std::uint8_t> packet);
  // The frame in hand, header first; valid until the next Add or Reset.
  std::span<const std::uint8_t> Frame();
  void Reset();
  bool Empty() const { return count_ == 0; }
  // Packets merged into the frame in hand.
  std::size_t Count() const { return count_; }

 private:
  enum class Kind { kPlain, kTCP, kUDP };
  Kind classify(std::span<const std::uint8_t> packet, std::size_t& ip_header, std::size_t& l4_header) const;
  bool joins(std::span<const std::uint8_t> packet, Kind kind, std::size_t ip_header, std::size_t l4_header) const;
  void start(std::span<const std::uint8_t> packet, Kind kind, std::size_t ip_header, std::size_t l4_header);
  void finish();

  Offloads offloads_;
  std::vector<std::uint8_t> buf_;  // header room, the first packet, then later payloads
  std::size_t length_ = 0;         // bytes of buf_ in use, header room included
  std::size_t count_ = 0;
  Kind kind_ = Kind::kPlain;
  std::size_t ip_header_ = 0;
  std::size_t l4_header_ = 0;
  std::size_t segment_ = 0;     // payload size of the first packet: the future gso_size
  std::size_t last_payload_ = 0;
  std::uint32_t next_seq_ = 0;
  std::uint16_t next_id_ = 0;
  bool last_psh_ = false;
  bool finished_ = false;
};

// The Internet checksum (RFC 1071): ChecksumAdd adds `bytes` to a running sum kept in the host's
// byte order; ChecksumFold folds it into the 16-bit ones' complement sum as a network-order value
// (not complemented: a checksum field holds its complement, a GSO seed the value itself).
std::uint64_t ChecksumAdd(std::span<const std::uint8_t> bytes, std::uint64_t sum = 0);
std::uint16_t ChecksumFold(std::uint64_t sum);
// The pseudo-header sum of an IP packet's L4 part (addresses from the IP header, `protocol`,
// `l4_length`), for ChecksumAdd.
std::uint64_t PseudoHeaderSum(std::span<const std::uint8_t> ip_packet, std::uint8_t protocol, std::size_t l4_length);

}  // namespace ostrevane::platform::offload
