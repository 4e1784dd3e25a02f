// The Internet checksum and the virtio-net header. The sum runs over 64-bit loads in the host's
// byte order with end-around carry; RFC 1071's byte-order independence lets one swap at the end
// give the network-order value.

#include <cstring>

#include "platform/offload/bytes.h"
#include "platform/offload/offload.h"

namespace ostrevane::platform::offload {
namespace {

// An overflow shows as a wrapped sum below v, and the lost 2^64 comes back as 1: e.g.
// 0xffffffffffffffff plus 2 wraps to 1 and returns 2.
std::uint64_t addCarry(std::uint64_t sum, std::uint64_t v) {
  sum += v;
  return sum + (sum < v ? 1 : 0);
}

std::uint16_t swap16(std::uint16_t v) { return static_cast<std::uint16_t>(v << 8 | v >> 8); }

}  // namespace

// Adds four 64-bit words per round, then single words, then a zero-padded tail of up to 7 bytes;
// memcpy loads need no alignment.
std::uint64_t ChecksumAdd(std::span<const std::uint8_t> bytes, std::uint64_t sum) {
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 32; n -= 32, p += 32) {
    std::uint64_t w[4];
    std::memcpy(w, p, sizeof w);
    sum = addCarry(addCarry(addCarry(addCarry(sum, w[0]), w[1]), w[2]), w[3]);
  }
  for (; n >= 8; n -= 8, p += 8) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    sum = addCarry(sum, w);
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, p, n);  // little-endian host: the bytes keep their 16-bit word positions
  return addCarry(sum, tail);
}

// Each width is folded twice because the first fold can carry one bit past it: 0x1ffff folds to
// 0x10000, then to 0x0001.
std::uint16_t ChecksumFold(std::uint64_t sum) {
  sum = (sum & 0xffffffff) + (sum >> 32);
  sum = (sum & 0xffffffff) + (sum >> 32);
  sum = (sum & 0xffff) + (sum >> 16);
  sum = (sum & 0xffff) + (sum >> 16);
  return swap16(static_cast<std::uint16_t>(sum));
}

std::uint64_t PseudoHeaderSum(std::span<const std::uint8_t> ip_packet, std::uint8_t protocol,
                              std::size_t l4_length) {
  bool v4 = (ip_packet[0] >> 4) == 4;
  auto addresses = v4 ? ip_packet.subspan(12, 8) : ip_packet.subspan(8, 32);
  std::uint64_t sum = ChecksumAdd(addresses);
  // The swaps put protocol and length where the host-order loads keep network bytes; the length is
  // added in two 16-bit halves, so lengths above 65535 still count in full.
  sum = addCarry(sum, swap16(protocol));
  sum = addCarry(sum, swap16(static_cast<std::uint16_t>(l4_length & 0xffff)));
  return addCarry(sum, swap16(static_cast<std::uint16_t>(l4_length >> 16)));
}

void detail::SetIPv4Checksum(std::span<std::uint8_t> header) {
  // Zeroed first so that the old checksum does not enter the sum that replaces it.
  Put16(header, 10, 0);
  Put16(header, 10, static_cast<std::uint16_t>(~ChecksumFold(ChecksumAdd(header))));
}

Result<VirtioHeader> ReadHeader(std::span<const std::uint8_t> frame) {
  if (frame.size() < kVirtioHeaderSize) return Fail("short frame");
  VirtioHeader h;
  h.flags = frame[0];
  h.gso_type = frame[1];
  std::memcpy(&h.hdr_len, frame.data() + 2, 2);
  std::memcpy(&h.gso_size, frame.data() + 4, 2);
  std::memcpy(&h.csum_start, frame.data() + 6, 2);
  std::memcpy(&h.csum_offset, frame.data() + 8, 2);
  return h;
}

void WriteHeader(const VirtioHeader& header, std::span<std::uint8_t, kVirtioHeaderSize> out) {
  out[0] = header.flags;
  out[1] = header.gso_type;
  std::memcpy(out.data() + 2, &header.hdr_len, 2);
  std::memcpy(out.data() + 4, &header.gso_size, 2);
  std::memcpy(out.data() + 6, &header.csum_start, 2);
  std::memcpy(out.data() + 8, &header.csum_offset, 2);
}

}  // namespace ostrevane::platform::offload
