/*
 * Checks the offload codec against packets built independently by test_packets.h. Header encoding
 * must round-trip, and Split must cut a super-packet into exactly the packets a sender would have
 * built. The Coalescer may merge only packets its rules allow, and the frames it makes must Split
 * back into the packets it was given. Buffers supplies Split's output slots, framesOf drives a
 * Coalescer by flushing whenever Add refuses, and run/rebuild produce in-order flows with one
 * packet optionally changed.
 */
#include "platform/offload/offload.h"

#include <gtest/gtest.h>

#include "platform/offload/test_packets.h"

#include <array>
#include <cstring>
#include <vector>

namespace ostrevane::platform::offload {
namespace {

using namespace testing_packets;

struct Buffers {
  // Each span views one equal-size storage vector, so `spans` is the bufs argument Split writes
  // into and `sizes` receives each segment's length.
  explicit Buffers(std::size_t n, std::size_t size = 2048) : storage(n, Bytes(size)), spans(storage.begin(), storage.end()), sizes(n) {}
  // Only meaningful after Split has filled sizes[i]; `offset` must match the offset passed to
  // Split (4 in the segmenting test, 0 elsewhere).
  std::span<const std::uint8_t> packet(std::size_t i, std::size_t offset) const { return {storage[i].data() + offset, sizes[i]}; }
  std::vector<Bytes> storage;
  std::vector<std::span<std::uint8_t>> spans;
  std::vector<std::size_t> sizes;
};

// The header a sender attaches for spec `s`: hdr_len is IP plus L4 header, e.g. IPv4 TCP with the
// 12 timestamp option bytes gives 20 + 20 + 12 = 52, and the checksum field sits 16 bytes (TCP) or
// 6 bytes (UDP) past csum_start.
VirtioHeader gsoHeader(const Spec& s, std::uint16_t gso_size) {
  std::uint16_t ip = s.v6 ? 40 : 20;
  bool tcp = s.protocol == 6;
  // Any protocol other than 6 gets the UDP type; TCP picks v4 or v6 from the spec.
  return {.flags = kNeedsChecksum, .gso_type = static_cast<std::uint8_t>(!tcp ? kGSOUDP : s.v6 ? kGSOTCPv6 : kGSOTCPv4),
          .hdr_len = static_cast<std::uint16_t>(ip + (tcp ? 20 + s.options.size() : 8)), .gso_size = gso_size,
          .csum_start = ip, .csum_offset = static_cast<std::uint16_t>(tcp ? 16 : 6)};
}

TEST(OffloadHeader, RoundTrip) {
  VirtioHeader h{.flags = 1, .gso_type = 4, .hdr_len = 72, .gso_size = 1428, .csum_start = 40, .csum_offset = 16};
  std::array<std::uint8_t, kVirtioHeaderSize> out{};
  WriteHeader(h, out);
  EXPECT_EQ(ReadHeader(out).value(), h);
  // The GSO type is written as the second byte of the wire header.
  EXPECT_EQ(out[1], 4);
  // A span cut to nine bytes is too short for ReadHeader.
  EXPECT_EQ(ReadHeader(std::span(out).first(9)).error().Message(), "short frame");
}

TEST(OffloadSplit, SegmentsCarryTheirOwnHeaders) {
  struct Case {
    const char* name;
    Spec spec;
    std::size_t total;
    std::uint16_t gso;
  };
  // The gso sizes are full-MTU segments for timestamped TCP: 1500 - 20 - 32 = 1448 for IPv4, 1500
  // - 40 - 32 = 1428 for IPv6.
  const Case cases[] = {
      {"ipv4 tcp with timestamps", {.flags = kAck | kPsh | kFin | kCwr, .options = kTimestamps}, 4000, 1448},
      {"ipv6 tcp with timestamps", {.v6 = true, .flags = kAck | kPsh, .options = kTimestamps}, 4000, 1428},
      {"ipv4 tcp exact multiple", {.flags = kAck}, 2 * 1460, 1460},
      {"ipv4 tcp one segment", {.flags = kAck | kPsh}, 500, 1460},
      {"ipv4 udp", {.protocol = 17}, 2500, 1200},
      {"ipv6 udp", {.v6 = true, .protocol = 17}, 2500, 1200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes packet = superPacket(c.spec, c.total);
    Buffers out(8);
    // Offset 4 makes Split leave room in front of each segment, which out.packet(i, 4) then skips.
    auto count = Split(gsoHeader(c.spec, c.gso), packet, out.spans, out.sizes, 4);
    ASSERT_TRUE(count) << count.error().Message();
    // Ceiling division, e.g. 4000 bytes at 1448 gives 3 segments of 1448, 1448 and 1104; 2 * 1460
    // at 1460 gives exactly 2.
    std::size_t want = (c.total + c.gso - 1) / c.gso;
    ASSERT_EQ(*count, want);
    bool tcp = c.spec.protocol == 6;
    std::size_t ip = c.spec.v6 ? 40 : 20;
    for (std::size_t i = 0; i < want; ++i) {
      SCOPED_TRACE(i);
      // Each segment must equal the packet a sender would have built for that slice.
      Spec s = c.spec;
      // Only the last slice can be short: 4000 - 2 * 1448 = 1104.
      s.payload = std::min<std::size_t>(c.gso, c.total - i * c.gso);
      // The payload byte pattern continues from where the slice starts, wrapping at 256.
      s.fill = static_cast<std::uint8_t>(i * c.gso);
      s.seq = c.spec.seq + static_cast<std::uint32_t>(i * c.gso);
      s.id = static_cast<std::uint16_t>(c.spec.id + i);
      // PSH and FIN stay only on the last segment, and CWR only on the first.
      if (i + 1 < want) s.flags &= ~(kPsh | kFin);
      if (i > 0) s.flags &= ~kCwr;
      Bytes expect = build(s);
      auto got = out.packet(i, 4);
      EXPECT_TRUE(checksumsValid(got));
      EXPECT_EQ(Bytes(got.begin(), got.end()), expect);
      if (tcp) {
        // The TCP header starts right after the IP header, so its sequence number is at ip + 4.
        EXPECT_EQ(get32(got, ip + 4), s.seq);
      }
    }
  }
}

TEST(OffloadSplit, CompletesAPartialChecksum) {
  Spec s{.options = kTimestamps, .payload = 333};
  Bytes whole = build(s);
  // superPacket leaves the pseudo-header seed in the TCP checksum field, which is what this
  // header's kNeedsChecksum asks Split to complete.
  Bytes partial = superPacket(s, 333);
  Buffers out(1);
  // No GSO type, so Split copies the packet and then sums the L4 bytes from offset 20, writing the
  // result at 20 + 16 = 36.
  VirtioHeader h{.flags = kNeedsChecksum, .csum_start = 20, .csum_offset = 16};
  ASSERT_EQ(Split(h, partial, out.spans, out.sizes, 0).value(), 1u);
  auto got = out.packet(0, 0);
  EXPECT_EQ(Bytes(got.begin(), got.end()), whole);
  // Without the flag the packet is copied as it is.
  ASSERT_EQ(Split({}, partial, out.spans, out.sizes, 0).value(), 1u);
  got = out.packet(0, 0);
  EXPECT_EQ(Bytes(got.begin(), got.end()), partial);
}

TEST(OffloadSplit, RefusesWhatTheHeaderDoesNotDescribe) {
  Spec v4{.options = kTimestamps};
  Bytes packet = superPacket(v4, 3000);
  // An IPv6 packet for the case that uses an IPv4 TCP header on it.
  Bytes v6packet = superPacket({.v6 = true}, 3000);
  auto with = [&](auto change) {
    VirtioHeader h = gsoHeader(v4, 1448);
    change(h);
    return h;
  };
  struct Case {
    const char* name;
    VirtioHeader header;
    const Bytes* packet;
    std::size_t buffers;
    std::size_t buffer_size;
    const char* error;
  };
  // Every case starts from the valid IPv4 header and changes one field. The packet is 20 + 32 +
  // 3000 = 3052 bytes, i.e. 3 segments at 1448, so two buffers are too few, and 52 + 1448 = 1500
  // bytes does not fit in 1400. The last case uses 4096-byte buffers so the copy fits and the
  // failure comes from the checksum field at 3040 + 16 lying past the 3052 bytes.
  const Case cases[] = {
      {"zero gso size", with([](VirtioHeader& h) { h.gso_size = 0; }), &packet, 8, 2048, "invalid gso frame"},
      {"l4 offset not the ip header", with([](VirtioHeader& h) { h.csum_start = 24; }), &packet, 8, 2048, "invalid gso frame"},
      {"tcp type on udp", with([](VirtioHeader& h) { h.gso_type = kGSOUDP; }), &packet, 8, 2048, "invalid gso frame"},
      {"ipv4 type on ipv6", with([](VirtioHeader& h) { h.csum_start = 40; }), &v6packet, 8, 2048, "invalid gso frame"},
      {"unknown type", with([](VirtioHeader& h) { h.gso_type = 3; }), &packet, 8, 2048, "invalid gso frame"},
      {"l4 past the end", with([](VirtioHeader& h) { h.csum_start = 60; }), &packet, 8, 2048, "invalid gso frame"},
      {"too few buffers", with([](VirtioHeader&) {}), &packet, 2, 2048, "short buffer"},
      {"small buffers", with([](VirtioHeader&) {}), &packet, 8, 1400, "short buffer"},
      {"partial checksum past the end", {.flags = kNeedsChecksum, .csum_start = 3040, .csum_offset = 16}, &packet, 8,
       4096, "invalid gso frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Buffers out(c.buffers, c.buffer_size);
    auto got = Split(c.header, *c.packet, out.spans, out.sizes, 0);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.error);
  }
  // 20 IP bytes plus only 10 of the 20-byte minimum TCP header.
  Bytes truncated(packet.begin(), packet.begin() + 30);  // the TCP header cut short
  Buffers out(8);
  EXPECT_FALSE(Split(gsoHeader(v4, 1448), truncated, out.spans, out.sizes, 0));
  Bytes short_ihl = packet;  // an IPv4 header length below 20 that matches csum_start (found by fuzzing)
  // A header length nibble of 1 claims a 4-byte IPv4 header, and csum_start 4 matches it, so only
  // the 20-byte minimum rejects it.
  short_ihl[0] = 0x41;
  EXPECT_FALSE(Split(with([](VirtioHeader& h) { h.csum_start = 4; }), short_ihl, out.spans, out.sizes, 0));
}

// The frames a coalescer makes of `packets`: how many packets each took.
std::vector<std::size_t> framesOf(Coalescer& c, const std::vector<Bytes>& packets, std::vector<Bytes>* frames = nullptr) {
  std::vector<std::size_t> counts;
  // Records how many packets the finished frame took, optionally keeps its bytes, and readies the
  // coalescer for the next frame.
  auto flush = [&] {
    counts.push_back(c.Count());
    auto f = c.Frame();
    if (frames) frames->emplace_back(f.begin(), f.end());
    c.Reset();
  };
  for (const Bytes& p : packets) {
    // A refused packet closes the current frame and must then start the next one, so a fresh
    // coalescer has to accept it.
    if (c.Add(p)) continue;
    flush();
    EXPECT_TRUE(c.Add(p));
  }
  // The last frame has nothing after it to force a flush.
  if (!c.Empty()) flush();
  return counts;
}

// In-order TCP segments of one flow starting at `spec`, each `size` long.
std::vector<Bytes> run(Spec spec, std::initializer_list<std::size_t> sizes) {
  std::vector<Bytes> out;
  for (std::size_t size : sizes) {
    spec.payload = size;
    out.push_back(build(spec));
    // Each packet continues the flow: the sequence number advances by the payload, and the IPv4 id
    // and payload pattern carry on from it.
    spec.seq += static_cast<std::uint32_t>(size);
    spec.id++;
    spec.fill = static_cast<std::uint8_t>(spec.fill + size);
  }
  return out;
}

// run() with the packet at `index` built from a changed spec.
template <typename F>
std::vector<Bytes> rebuild(Spec base, std::initializer_list<std::size_t> sizes, std::size_t index, F change) {
  auto packets = run(base, sizes);
  Spec s = base;
  // Replays run()'s advances up to `index`, so the replaced packet differs from its neighbours
  // only by `change`.
  for (std::size_t i = 0; i < index; ++i) {
    s.seq += static_cast<std::uint32_t>(std::data(sizes)[i]);
    s.id++;
    s.fill = static_cast<std::uint8_t>(s.fill + std::data(sizes)[i]);
  }
  s.payload = std::data(sizes)[index];
  change(s);
  packets[index] = build(s);
  return packets;
}

TEST(OffloadCoalesce, MergesOnlyWhatTheRulesAllow) {
  Spec v4{.options = kTimestamps, .payload = 1000};
  Spec v6{.v6 = true, .options = kTimestamps};
  struct Case {
    const char* name;
    std::vector<Bytes> packets;
    std::vector<std::size_t> frames;
    // TCP only by default, so the UDP case without offload expects no merging.
    Offloads offloads = {.tcp = true};
  };
  auto edit = [](std::vector<Bytes> packets, std::size_t index, auto change) {
    change(packets[index]);
    return packets;
  };
  auto swapped = [](std::vector<Bytes> packets) {
    std::swap(packets[1], packets[2]);
    return packets;
  };
  // Two packets of one flow followed by two of another flow (source port 40001), expected as two
  // frames of two.
  std::vector<Bytes> second_flow = run(v4, {1000, 1000});
  std::vector<Bytes> other = run({.sport = 40001, .seq = 9000, .options = kTimestamps}, {1000, 1000});
  second_flow.insert(second_flow.end(), other.begin(), other.end());
  // Segments after the first must match its size, and only the last may be shorter. In "mixed
  // sizes", 500 and 500 merge; 1000 is longer, so a new frame holds 1000, 1000, 1000 and 300; the
  // longer 700 then starts a third frame, giving {2, 4, 1}.
  const std::vector<Case> cases = {
      {"ipv4 in order", run(v4, {1000, 1000, 1000}), {3}},
      {"ipv6 in order", run(v6, {1000, 1000, 1000}), {3}},
      {"short last", run(v4, {1000, 1000, 400}), {3}},
      {"short middle ends the frame", run(v4, {1000, 400, 1000}), {2, 1}},
      {"longer later one", run(v4, {1000, 1200}), {1, 1}},
      {"mixed sizes", run(v4, {500, 500, 1000, 1000, 1000, 300, 700}), {2, 4, 1}},
      {"out of order", swapped(run(v4, {1000, 1000, 1000})), {1, 1, 1}},
      {"flow change mid-batch", second_flow, {2, 2}},
      {"psh on the last", rebuild(v4, {1000, 1000, 1000}, 2, [](Spec& s) { s.flags |= kPsh; }), {3}},
      {"psh in the middle ends the frame", rebuild(v4, {1000, 1000, 1000}, 1, [](Spec& s) { s.flags |= kPsh; }), {2, 1}},
      {"fin stays alone", rebuild(v4, {1000, 1000, 1000}, 2, [](Spec& s) { s.flags |= kFin; }), {2, 1}},
      {"syn stays alone", rebuild(v4, {1000, 1000}, 0, [](Spec& s) { s.flags = kSyn; }), {1, 1}},
      {"cwr on the first", rebuild(v4, {1000, 1000}, 0, [](Spec& s) { s.flags |= kCwr; }), {2}},
      {"cwr later ends the frame", rebuild(v4, {1000, 1000}, 1, [](Spec& s) { s.flags |= kCwr; }), {1, 1}},
      {"other timestamp", rebuild(v4, {1000, 1000}, 1, [](Spec& s) { s.options[7] = 9; }), {1, 1}},
      {"other window", rebuild(v4, {1000, 1000}, 1, [](Spec& s) { s.window = 501; }), {1, 1}},
      {"other ack", rebuild(v4, {1000, 1000}, 1, [](Spec& s) { s.ack = 78; }), {1, 1}},
      {"other ttl", rebuild(v4, {1000, 1000}, 1, [](Spec& s) { s.ttl = 63; }), {1, 1}},
      {"other tos", rebuild(v4, {1000, 1000}, 1, [](Spec& s) { s.tos = 2; }), {1, 1}},
      {"ipv6 other traffic class", rebuild(v6, {1000, 1000}, 1, [](Spec& s) { s.tos = 0x20; }), {1, 1}},
      {"ids not consecutive", rebuild(v4, {1000, 1000}, 1, [](Spec& s) { s.id = 300; }), {1, 1}},
      {"bad checksum", edit(run(v4, {1000, 1000}), 1, [](Bytes& p) { p.back() ^= 1; }), {1, 1}},
      {"pure acks", run(v4, {0, 0}), {1, 1}},
      {"udp merged", run({.protocol = 17}, {1200, 1200, 100}), {3}, {.tcp = true, .udp = true}},
      {"udp without offload", run({.protocol = 17}, {1200, 1200}), {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh coalescer per case, so no frame carries over between cases.
    Coalescer coalescer(c.offloads);
    EXPECT_EQ(framesOf(coalescer, c.packets), c.frames);
  }
}

TEST(OffloadCoalesce, FramesSplitBackIntoTheSamePackets) {
  struct Case {
    const char* name;
    std::vector<Bytes> packets;
  };
  auto with_psh_last = [](Spec s, std::initializer_list<std::size_t> sizes) {
    return rebuild(s, sizes, sizes.size() - 1, [](Spec& last) { last.flags |= kPsh; });
  };
  const Case cases[] = {
      {"ipv4 tcp", with_psh_last({.options = kTimestamps}, {1448, 1448, 1448, 700})},
      {"ipv6 tcp", with_psh_last({.v6 = true, .options = kTimestamps}, {1428, 1428, 12})},
      {"ipv4 tcp cwr first", rebuild({.flags = kAck | kCwr}, {1000, 1000}, 1, [](Spec& t) { t.flags = kAck; })},
      {"ipv4 udp", run({.protocol = 17}, {1200, 1200, 1200, 5})},
      {"ipv6 udp", run({.v6 = true, .protocol = 17}, {1200, 1200})},
      {"many full segments", run({.options = kTimestamps}, std::initializer_list<std::size_t>{
                                     1448, 1448, 1448, 1448, 1448, 1448, 1448, 1448, 1448, 1448, 1448, 1448, 1448,
                                     1448, 1448, 1448, 1448, 1448, 1448, 1448, 1448, 1448, 1448, 1448, 1448, 1448,
                                     1448, 1448, 1448, 1448, 1448, 1448, 1448, 1448, 1448, 1448, 1448, 1448, 1448,
                                     1448, 1448, 1448, 1448, 1448, 1448})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Coalescer coalescer({.tcp = true, .udp = true});
    std::vector<Bytes> frames;
    auto counts = framesOf(coalescer, c.packets, &frames);
    // Every packet of each case must land in a single frame.
    ASSERT_EQ(counts, std::vector<std::size_t>{c.packets.size()});
    auto header = ReadHeader(frames[0]).value();
    EXPECT_EQ(header.flags, kNeedsChecksum);
    // gso_size is the first packet's payload, e.g. 1500 - 52 = 1448 for the IPv4 TCP case.
    EXPECT_EQ(header.gso_size, c.packets[0].size() - header.hdr_len);
    // 64 slots hold the largest case, 45 full segments.
    Buffers out(64);
    // The frame starts with the wire header; Split takes only the packet after it.
    auto count = Split(header, std::span(frames[0]).subspan(kVirtioHeaderSize), out.spans, out.sizes, 0);
    ASSERT_TRUE(count) << count.error().Message();
    ASSERT_EQ(*count, c.packets.size());
    for (std::size_t i = 0; i < *count; ++i) {
      auto got = out.packet(i, 0);
      EXPECT_EQ(Bytes(got.begin(), got.end()), c.packets[i]) << "segment " << i;
    }
  }
}

TEST(OffloadCoalesce, ALoneOrPlainPacketIsWrittenAsItIs) {
  Spec s{.options = kTimestamps};
  Bytes icmp = {0x45, 0, 0, 28, 0, 0, 0x40, 0, 64, 1, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0};
  // A single TCP packet, the hand-written packet and a 3-byte fragment each come out behind a
  // default header with their bytes unchanged.
  for (const Bytes& p : {build(s), icmp, Bytes{0x45, 1, 2}}) {
    Coalescer c({.tcp = true});
    ASSERT_TRUE(c.Add(p));
    auto frame = c.Frame();
    EXPECT_EQ(ReadHeader(frame).value(), VirtioHeader{});
    EXPECT_EQ(Bytes(frame.begin() + kVirtioHeaderSize, frame.end()), p);
    EXPECT_FALSE(c.Add(p)) << "a finished frame takes nothing more";
  }
  // A default coalescer refuses an empty packet and one over kMaxPacket, and stays empty after
  // both.
  Coalescer c;
  EXPECT_FALSE(c.Add({}));
  EXPECT_FALSE(c.Add(Bytes(kMaxPacket + 1, 0x45)));
  EXPECT_TRUE(c.Empty());
}

TEST(OffloadCoalesce, StopsAtTheLargestPacket) {
  Spec s{.options = kTimestamps};
  std::vector<Bytes> packets;
  // Seventy 1000-byte segments of one flow are more than one frame can hold.
  for (int i = 0; i < 70; ++i) {
    packets.push_back(build(s));
    s.seq += 1000, s.id++;
  }
  Coalescer c({.tcp = true});
  std::vector<Bytes> frames;
  auto counts = framesOf(c, packets, &frames);
  ASSERT_EQ(counts.size(), 2u);
  // Each packet has a 52-byte header (20 IP + 32 TCP), so the first frame keeps one header and as
  // many 1000-byte payloads as fit under kMaxPacket, and the rest go into a second frame.
  EXPECT_EQ(counts[0], (kMaxPacket - 52) / 1000);
  EXPECT_LE(frames[0].size(), kMaxFrame);
}

}  // namespace
}  // namespace ostrevane::platform::offload
