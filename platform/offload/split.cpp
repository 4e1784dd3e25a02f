// Cutting a frame into plain packets. Each segment copies the IP and L4 headers of the
// super-packet, takes its slice of the payload and gets its own lengths, IPv4 id, TCP sequence
// number and flags, and full checksums (a full sum is simpler than fixing the seed's length).

#include <algorithm>
#include <cstring>

#include "platform/offload/bytes.h"
#include "platform/offload/offload.h"

namespace ostrevane::platform::offload {
namespace {

using namespace detail;

struct Layout {
  bool v4 = false;
  std::uint8_t protocol = 0;
  std::size_t l4 = 0;      // csum_start: where the L4 header starts
  std::size_t header = 0;  // IP and L4 headers: what every segment repeats
};

Error invalid() { return Error("invalid gso frame"); }
Error shortBuffer() { return Error("short buffer"); }

Result<Layout> layoutOf(const VirtioHeader& h, std::span<const std::uint8_t> packet) {
  std::uint8_t gso = h.gso_type & ~kGSOECN;
  if (packet.empty() || h.gso_size == 0) return Fail(invalid());
  Layout l{.v4 = (packet[0] >> 4) == 4, .protocol = gso == kGSOUDP ? kProtoUDP : kProtoTCP, .l4 = h.csum_start};
  if (gso == kGSOTCPv4 && !l.v4) return Fail(invalid());
  if (gso == kGSOTCPv6 && (packet[0] >> 4) != 6) return Fail(invalid());
  if (gso == kGSOUDP && !l.v4 && (packet[0] >> 4) != 6) return Fail(invalid());
  if (gso != kGSOTCPv4 && gso != kGSOTCPv6 && gso != kGSOUDP) return Fail(invalid());
  if (l.v4) {
    if (packet.size() < kIPv4Header || l.l4 < kIPv4Header || (packet[0] & 0x0f) * 4u != l.l4 ||
        packet[9] != l.protocol) {
      return Fail(invalid());
    }
  } else if (packet.size() < kIPv6Header || l.l4 < kIPv6Header || (l.l4 == kIPv6Header && packet[6] != l.protocol)) {
    return Fail(invalid());
  }
  if (l.protocol == kProtoTCP) {
    if (l.l4 + kTCPHeader > packet.size()) return Fail(invalid());
    std::size_t offset = (packet[l.l4 + 12] >> 4) * 4u;
    if (offset < kTCPHeader) return Fail(invalid());
    l.header = l.l4 + offset;
  } else {
    l.header = l.l4 + kUDPHeader;
  }
  if (l.header > packet.size()) return Fail(invalid());
  return l;
}

// Lengths, id, sequence number, flags and checksums of segment `index` of `count`, whose IP and
// L4 headers and payload are already in `seg`.
void fixSegment(const Layout& l, std::span<std::uint8_t> seg, std::size_t index, std::size_t count,
                std::uint16_t gso_size) {
  if (l.v4) {
    Put16(seg, 2, static_cast<std::uint16_t>(seg.size()));
    Put16(seg, 4, static_cast<std::uint16_t>(Get16(seg, 4) + index));
    SetIPv4Checksum(seg.first(l.l4));
  } else {
    Put16(seg, 4, static_cast<std::uint16_t>(seg.size() - kIPv6Header));
  }
  auto l4 = seg.subspan(l.l4);
  std::size_t field;
  if (l.protocol == kProtoTCP) {
    Put32(l4, 4, static_cast<std::uint32_t>(Get32(l4, 4) + index * gso_size));
    if (index + 1 < count) l4[13] &= static_cast<std::uint8_t>(~(kTCPFin | kTCPPsh));
    if (index > 0) l4[13] &= static_cast<std::uint8_t>(~kTCPCwr);
    field = kTCPChecksumOffset;
  } else {
    Put16(l4, 4, static_cast<std::uint16_t>(l4.size()));
    field = kUDPChecksumOffset;
  }
  Put16(l4, field, 0);
  std::uint16_t sum = static_cast<std::uint16_t>(~ChecksumFold(ChecksumAdd(l4, PseudoHeaderSum(seg, l.protocol, l4.size()))));
  if (sum == 0 && l.protocol == kProtoUDP) sum = 0xffff;
  Put16(l4, field, sum);
}

Result<std::size_t> copyWhole(const VirtioHeader& h, std::span<const std::uint8_t> packet,
                              std::span<const std::span<std::uint8_t>> bufs, std::span<std::size_t> sizes,
                              std::size_t offset) {
  if (bufs.empty() || sizes.empty() || offset > bufs[0].size() || packet.size() > bufs[0].size() - offset) {
    return Fail(shortBuffer());
  }
  auto out = bufs[0].subspan(offset, packet.size());
  std::copy(packet.begin(), packet.end(), out.begin());
  if (h.flags & kNeedsChecksum) {
    std::size_t field = std::size_t{h.csum_start} + h.csum_offset;
    if (field + 2 > packet.size()) return Fail(invalid());
    // The field holds the pseudo-header seed already, so the sum over the L4 bytes completes it.
    std::uint16_t sum = static_cast<std::uint16_t>(~ChecksumFold(ChecksumAdd(out.subspan(h.csum_start))));
    if (sum == 0 && h.csum_offset == kUDPChecksumOffset) sum = 0xffff;
    Put16(out, field, sum);
  }
  sizes[0] = packet.size();
  return 1;
}

}  // namespace

Result<std::size_t> Split(const VirtioHeader& header, std::span<const std::uint8_t> packet,
                          std::span<const std::span<std::uint8_t>> bufs, std::span<std::size_t> sizes,
                          std::size_t offset) {
  if ((header.gso_type & ~kGSOECN) == kGSONone) return copyWhole(header, packet, bufs, sizes, offset);
  auto layout = layoutOf(header, packet);
  if (!layout) return std::unexpected(layout.error());
  std::size_t payload = packet.size() - layout->header;
  std::size_t count = std::max<std::size_t>(1, (payload + header.gso_size - 1) / header.gso_size);
  if (count > bufs.size() || count > sizes.size()) return Fail(shortBuffer());
  auto headers = packet.first(layout->header);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t from = i * header.gso_size;
    std::size_t take = std::min<std::size_t>(header.gso_size, payload - from);
    std::size_t length = layout->header + take;
    if (offset > bufs[i].size() || length > bufs[i].size() - offset) return Fail(shortBuffer());
    auto seg = bufs[i].subspan(offset, length);
    std::memcpy(seg.data(), headers.data(), headers.size());
    std::memcpy(seg.data() + headers.size(), packet.data() + layout->header + from, take);
    fixSegment(*layout, seg, i, count, header.gso_size);
    sizes[i] = length;
  }
  return count;
}

}  // namespace ostrevane::platform::offload
