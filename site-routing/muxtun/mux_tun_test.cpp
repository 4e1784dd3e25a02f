/*
 * Tests the multiplexer against a fake stack with an MTU of 1380 and an adapter writer that
 * records each packet it is given, or refuses it while a flag is set. Each test builds packets
 * with the netstack builders and drives Write, Read, raw and Close. It then compares the fake's
 * injected list and the recorded adapter list with what the sorting rules predict. The helpers
 * write one packet behind headroom and read one packet into a single buffer at an offset. The
 * fixture is shared by all cases in a test, so checks compare counts before and after each step.
 */
#include "site-routing/muxtun/mux_tun.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "platform/netstack/fake_stack.h"
#include "platform/netstack/packet.h"

namespace ostrevane::siterouting {
namespace {

using platform::netstack::BuildIP;
using platform::netstack::BuildTCP;
using platform::netstack::BuildUDP;
using platform::netstack::FakeStack;
using Packet = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

netaddr::Addr addr(const char* text) { return *netaddr::Addr::Parse(text); }
netaddr::AddrPort addrPort(const char* text) { return *netaddr::AddrPort::Parse(text); }

// An IP packet whose 8-byte message starts with `type`; with protocol 1 or 58 this type byte alone
// decides whether the multiplexer treats it as an ICMP error (for example type 3 on protocol 1 is
// one, 0 and 8 are not).
Packet icmp(const char* from, const char* to, std::uint8_t protocol, std::uint8_t type) {
  Packet message = {type, 0, 0, 0, 0, 0, 0, 0};
  return BuildIP(addr(from), addr(to), protocol, message);
}

class MuxTUNTest : public ::testing::Test {
 protected:
  MuxTUNTest() {
    auto owned = std::make_unique<FakeStack>(1380);
    // The raw pointer is taken before ownership moves into packetStack, so tests can still inspect
    // injected packets and the closed flag.
    fake_ = owned.get();
    stack_ = std::make_shared<packetStack>(std::move(owned), 1380);
    // The mutex guards adapter_ because the writer runs on whichever thread calls Write while the
    // test thread reads the list through adapter().
    mux_ = newMuxTUN(stack_, [this](std::span<const std::uint8_t> packet) -> Status {
      std::lock_guard lock(mu_);
      if (adapter_fails_) return Fail("adapter gone");
      adapter_.emplace_back(packet.begin(), packet.end());
      return Ok();
    });
  }

  std::vector<Packet> adapter() {
    // Returns a copy so assertions never hold the lock.
    std::lock_guard lock(mu_);
    return adapter_;
  }

  // Writes one packet behind `offset` bytes of headroom, as the tunnel device does.
  Result<std::size_t> write(const Packet& packet, std::size_t offset = 16) {
    // The headroom bytes are 0xee; if Write did not skip exactly `offset` bytes, the packet would
    // fail to parse or differ in the equality checks.
    Packet buf(offset, 0xee);
    buf.insert(buf.end(), packet.begin(), packet.end());
    std::span<std::uint8_t> bufs[] = {buf};
    return mux_->Write(bufs, offset);
  }

  Result<Packet> read(std::size_t room, std::size_t offset = 0) {
    // The buffer holds exactly `room` bytes after the offset, so a room one byte below the packet
    // size gives "short buffer".
    Packet buf(offset + room);
    std::span<std::uint8_t> bufs[] = {buf};
    std::size_t sizes[1] = {0};
    auto n = mux_->Read(bufs, sizes, offset);
    if (!n) return std::unexpected(n.error());
    // One buffer and one size slot allow at most one packet per Read.
    EXPECT_EQ(*n, 1u);
    return Packet(buf.begin() + static_cast<long>(offset), buf.begin() + static_cast<long>(offset + sizes[0]));
  }

  FakeStack* fake_;
  std::shared_ptr<packetStack> stack_;
  std::shared_ptr<muxTUN> mux_;
  std::mutex mu_;
  std::vector<Packet> adapter_;
  bool adapter_fails_ = false;
};

// Each case writes one packet and checks which side grew by one; only ICMP errors reach both, and
// Write still counts such a packet once.
TEST_F(MuxTUNTest, WriteSortsDecryptedPackets) {
  struct Case {
    const char* name;
    Packet packet;
    bool to_stack;
    bool to_adapter;
  };
  Case cases[] = {
      {"TCP", BuildTCP({.source = addrPort("192.0.2.10:443"), .destination = addrPort("10.7.0.2:40000"),
                        .flags = platform::netstack::kTCPAck}),
       true, false},
      {"UDP over IPv6", BuildUDP(addrPort("[2001:db8::1]:53"), addrPort("[fd00::2]:5353"), Packet{1, 2}), true, false},
      {"ICMPv4 destination unreachable", icmp("192.0.2.1", "10.7.0.2", 1, 3), true, true},
      {"ICMPv4 echo reply", icmp("192.0.2.1", "10.7.0.2", 1, 0), false, true},
      {"ICMPv4 echo request", icmp("192.0.2.1", "10.7.0.2", 1, 8), false, true},
      {"ICMPv4 without a message", BuildIP(addr("192.0.2.1"), addr("10.7.0.2"), 1, {}), false, true},
      {"ICMPv6 packet too big", icmp("2001:db8::1", "fd00::2", 58, 2), true, true},
      {"ICMPv6 echo reply", icmp("2001:db8::1", "fd00::2", 58, 129), false, true},
      {"GRE", BuildIP(addr("192.0.2.1"), addr("10.7.0.2"), 47, Packet{0, 0, 0x08, 0, 0x45}), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lists keep growing across cases, so each case compares against its own starting sizes.
    std::size_t stack_before = fake_->Injected().size();
    std::size_t adapter_before = adapter().size();
    auto n = write(c.packet);
    ASSERT_TRUE(n) << n.error().text();
    EXPECT_EQ(*n, 1u);
    auto injected = fake_->Injected();
    auto written = adapter();
    EXPECT_EQ(injected.size(), stack_before + (c.to_stack ? 1 : 0));
    EXPECT_EQ(written.size(), adapter_before + (c.to_adapter ? 1 : 0));
    if (c.to_stack) {
      EXPECT_EQ(injected.back(), c.packet);
    }
    if (c.to_adapter) {
      EXPECT_EQ(written.back(), c.packet) << "the adapter gets the packet unchanged";
    }
  }
}

// Unparsable packets are skipped while the ones around them still go; the final echo also flushes
// the pending TCP and UDP run, giving 4 written.
TEST_F(MuxTUNTest, WriteLeavesOutWhatItCannotWriteAndWritesTheRest) {
  Packet echo = icmp("192.0.2.1", "10.7.0.2", 1, 0);
  Packet tcp = BuildTCP({.source = addrPort("192.0.2.10:443"), .destination = addrPort("10.7.0.2:40000"),
                         .flags = platform::netstack::kTCPAck});
  Packet udp = BuildUDP(addrPort("192.0.2.1:53"), addrPort("10.7.0.2:5353"), Packet{1});
  Packet no_version = {0x50, 0, 0, 0};
  Packet short_ipv4 = {0x45, 0, 0, 19};
  std::vector<Packet> packets = {echo, no_version, tcp, short_ipv4, udp, echo};
  std::vector<std::span<std::uint8_t>> bufs(packets.begin(), packets.end());
  auto n = mux_->Write(bufs, 0);
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 4u);
  EXPECT_EQ(adapter(), (std::vector<Packet>{echo, echo})) << "the packets after a bad one are written";
  EXPECT_EQ(fake_->Injected(), (std::vector<Packet>{tcp, udp}));

  // With the adapter refusing, the echo is not counted but the TCP packet still reaches the stack,
  // so 1 is returned.
  adapter_fails_ = true;
  std::vector<Packet> refused = {echo, tcp};
  std::vector<std::span<std::uint8_t>> refused_bufs(refused.begin(), refused.end());
  n = mux_->Write(refused_bufs, 0);
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 1u) << "the adapter's refusal costs only its own packet";
  EXPECT_EQ(fake_->Injected().back(), tcp);

  // An offset of 4 past a 3-byte buffer is the one case that ends Write with an error.
  Packet short_one = {1, 2, 3};
  std::span<std::uint8_t> past[] = {short_one};
  EXPECT_EQ(mux_->Write(past, 4).error().text(), "short buffer");
}

// The first packet arrives through the pump from the fake stack, the rest through raw; both share
// one queue in arrival order.
TEST_F(MuxTUNTest, ReadDeliversThePumpedAndRawPacketsInOrder) {
  Packet first = icmp("10.7.0.2", "192.0.2.1", 1, 8);
  Packet second = BuildUDP(addrPort("10.7.0.2:5000"), addrPort("192.0.2.1:53"), Packet(100, 7));
  fake_->Send(first);
  auto got = read(first.size(), 32);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, first) << "placed at the offset";

  ASSERT_TRUE(mux_->raw(second));
  ASSERT_TRUE(mux_->raw(first));
  // One byte too small: the popped packet is dropped, so the following read gets `first`.
  auto too_small = read(second.size() - 1);
  ASSERT_FALSE(too_small);
  EXPECT_EQ(too_small.error().text(), "short buffer");
  got = read(2048);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, first) << "the packet that did not fit is lost, the next one follows";

  ASSERT_TRUE(mux_->raw(first));
  std::size_t sizes[1];
  // No buffers at all gives "short buffer" after a packet has been taken from the queue.
  EXPECT_EQ(mux_->Read({}, sizes, 0).error().text(), "short buffer");
  EXPECT_EQ(mux_->MTU().value_or(0), 1380);
  EXPECT_EQ(mux_->BatchSize(), muxTUN::kBatch);
}

// Five packets are queued and three 64-byte buffers are read at offset 8; the third packet,
// carrying 600 payload bytes, cannot fit in 56 bytes.
TEST_F(MuxTUNTest, ReadTakesWhatIsQueuedIntoTheBuffersItHas) {
  std::vector<Packet> queued;
  for (int i = 0; i < 5; ++i) queued.push_back(icmp("10.7.0.2", "192.0.2.1", 1, 8));
  queued[2] = BuildUDP(addrPort("10.7.0.2:5000"), addrPort("192.0.2.1:53"), Packet(600, 7));  // too big for its buffer
  for (const Packet& p : queued) ASSERT_TRUE(mux_->raw(p));
  std::vector<Packet> storage = {Packet(64), Packet(64), Packet(64)};
  std::span<std::uint8_t> bufs[] = {storage[0], storage[1], storage[2]};
  std::size_t sizes[3] = {};
  // Read drops the oversized third packet and fills the last buffer with the fourth, leaving the
  // fifth queued.
  auto n = mux_->Read(bufs, sizes, 8);
  ASSERT_TRUE(n) << n.error().text();
  ASSERT_EQ(*n, 3u) << "the packet that did not fit is lost, the ones behind it follow";
  for (std::size_t i = 0; i < 3; ++i) {
    // Buffer i holds queued[i] for i below 2 and queued[i + 1] after the dropped one.
    EXPECT_EQ(Packet(storage[i].begin() + 8, storage[i].begin() + 8 + static_cast<long>(sizes[i])), queued[i < 2 ? i : i + 1]);
  }
  auto last = read(2048);
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, queued[4]);
}

// Four 100-byte TCP segments with sequence numbers 1, 101, 201 and 301 surround an ICMP error and
// a UDP packet.
TEST_F(MuxTUNTest, WriteKeepsTheOrderAcrossARunOfTCPAndUDP) {
  auto tcp = [](std::uint32_t seq) {
    Packet payload(100, static_cast<std::uint8_t>(seq));
    return BuildTCP({.source = addrPort("192.0.2.10:443"), .destination = addrPort("10.7.0.2:40000"), .seq = seq,
                     .flags = platform::netstack::kTCPAck, .payload = payload});
  };
  std::vector<Packet> packets = {tcp(1), tcp(101), icmp("192.0.2.1", "10.7.0.2", 1, 3), tcp(201),
                                 BuildUDP(addrPort("192.0.2.1:53"), addrPort("10.7.0.2:5353"), Packet{1}), tcp(301)};
  std::vector<std::span<std::uint8_t>> bufs(packets.begin(), packets.end());
  // The ICMP error flushes the run of segments 1 and 101 before it is injected; segment 201, the
  // UDP packet and segment 301 form the next run, flushed at the end.
  auto n = mux_->Write(bufs, 0);
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, packets.size());
  EXPECT_EQ(fake_->Injected(), packets) << "the ICMP error reaches the stack between the runs";
  EXPECT_EQ(adapter(), std::vector<Packet>{packets[2]});
}

// A reader blocks in Read on an empty queue; Close must wake it with a kClosed error and close the
// fake stack.
TEST_F(MuxTUNTest, CloseWakesReadAndClosesTheStack) {
  auto reader = std::async(std::launch::async, [&] { return read(2048); });
  // The fake stack reports kUp first; after Close the event queue returns nullopt.
  EXPECT_EQ(mux_->Events().Pop(), platform::awg::PacketDeviceEvent::kUp);
  EXPECT_EQ(reader.wait_for(20ms), std::future_status::timeout);
  EXPECT_TRUE(mux_->Close());
  auto got = reader.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), ErrorKind::kClosed);
  EXPECT_TRUE(fake_->closed());
  // After Close, raw and Write fail at once with kClosed and nothing reaches the adapter; a second
  // Close still succeeds because the close steps run only once.
  EXPECT_EQ(mux_->raw(Packet{0x45}).error().kind(), ErrorKind::kClosed);
  EXPECT_EQ(write(icmp("192.0.2.1", "10.7.0.2", 1, 0)).error().kind(), ErrorKind::kClosed);
  EXPECT_TRUE(adapter().empty());
  EXPECT_EQ(mux_->Events().Pop(), std::nullopt);
  EXPECT_TRUE(mux_->Close());
}

// 512 packets fill the queue; the 513th raw call waits until one Read frees a slot.
TEST_F(MuxTUNTest, AFullQueueMakesProducersWait) {
  Packet p = icmp("10.7.0.2", "192.0.2.1", 1, 8);
  for (int i = 0; i < 512; ++i) ASSERT_TRUE(mux_->raw(p));
  auto producer = std::async(std::launch::async, [&] { return mux_->raw(p); });
  EXPECT_EQ(producer.wait_for(20ms), std::future_status::timeout) << "the 513th packet waits";
  ASSERT_TRUE(read(2048));
  EXPECT_TRUE(producer.get());
}

}  // namespace
}  // namespace ostrevane::siterouting
