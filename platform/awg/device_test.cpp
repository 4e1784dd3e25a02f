#include "platform/awg/device.h"

#include <gtest/gtest.h>

#include <mutex>

#include "platform/awg/test_pair.h"

namespace ostrevane::platform::awg {
namespace {

using testing::Pair;

TEST(DeviceTest, HandshakeCarriesDataBothWaysAndCounts) {
  Pair pair("", "");
  ASSERT_TRUE(pair.AToB());  // staged during the handshake, sent after it
  ASSERT_TRUE(pair.BToA());
  for (int k = 0; k < 50; ++k) {
    ASSERT_TRUE(pair.AToB(1 + k * 20));
    ASSERT_TRUE(pair.BToA(1 + k * 20));
  }
  for (auto* side : {&pair.a, &pair.b}) {
    EXPECT_NE(pair.PeerValue(*side, "last_handshake_time_sec"), "0");
    EXPECT_NE(pair.PeerValue(*side, "rx_bytes"), "0");
    EXPECT_NE(pair.PeerValue(*side, "tx_bytes"), "0");
  }
  EXPECT_EQ(pair.PeerValue(pair.b, "endpoint"), "10.0.0.1:51001");
}

// A burst goes through as batches, sealed and opened in parallel, and arrives in the order sent,
// every packet once.
TEST(DeviceTest, KeepsOrderPerPeerUnderBatching) {
  Pair pair("", "");
  ASSERT_TRUE(pair.AToB());
  constexpr int kPackets = 900;
  for (int k = 0; k < kPackets; ++k) {
    auto p = testing::Ipv4Packet(1, 2, 40 + (k * 37) % 1300);
    p[20] = static_cast<std::uint8_t>(k >> 8);
    p[21] = static_cast<std::uint8_t>(k);
    ASSERT_TRUE(pair.a.tun->Inject(std::move(p)));
  }
  for (int k = 0; k < kPackets; ++k) {
    auto got = pair.b.tun->WaitWritten(std::chrono::seconds(5));
    ASSERT_TRUE(got) << "packet " << k << " lost";
    ASSERT_EQ((*got)[20] << 8 | (*got)[21], k);
    ASSERT_EQ(got->size(), 20u + 40 + (k * 37) % 1300);
  }
}

}  // namespace
}  // namespace ostrevane::platform::awg

namespace ostrevane::platform::awg {
namespace {

// Replays, stale counters and tampering, injected on the wire from A to B.
TEST(DeviceTest, DropsReplayedStaleAndModifiedPackets) {
  Pair pair("", "");
  ASSERT_TRUE(pair.AToB());
  std::mutex mu;
  std::vector<FakeDatagram> seen;
  pair.net->SetFilter([&](FakeDatagram& d) {
    std::lock_guard lock(mu);
    if (d.from.bytes()[3] == 1 && d.bytes.size() > kKeepaliveSize) seen.push_back(d);
    return true;
  });
  ASSERT_TRUE(pair.AToB(64));
  pair.Settle();
  FakeDatagram first;
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(seen.size(), 1u);
    first = seen[0];
  }
  auto expectDropped = [&](FakeDatagram d, const char* what) {
    pair.net->Deliver(std::move(d));
    pair.Settle();
    EXPECT_FALSE(pair.b.tun->TryNextWritten()) << what;
  };
  expectDropped(first, "replayed");
  for (std::size_t offset : {std::size_t(4), std::size_t(9), std::size_t(20), first.bytes.size() - 1}) {
    FakeDatagram changed = first;
    changed.bytes[offset] ^= 0x40;
    expectDropped(changed, "modified");
  }
  for (int round = 0; round < 41; ++round) {  // 8200 packets move the window past the first one
    for (int k = 0; k < 200; ++k) pair.a.tun->Inject(testing::Ipv4Packet(1, 2, 20));
    for (int k = 0; k < 200; ++k) ASSERT_TRUE(pair.b.tun->WaitWritten(std::chrono::seconds(5)));
  }
  expectDropped(first, "behind the window");
  EXPECT_TRUE(pair.AToB());
}

// An inner source address outside the peer's allowed IPs is dropped after decryption.
TEST(DeviceTest, DropsInnerSourcesOutsideAllowedIps) {
  Pair pair("", "");
  ASSERT_TRUE(pair.AToB());
  pair.a.tun->Inject(testing::Ipv4Packet(7, 2, 50));  // 10.9.0.7 is not A's
  pair.Settle();
  EXPECT_FALSE(pair.b.tun->TryNextWritten());
  EXPECT_TRUE(pair.AToB());
}

TEST(DeviceTest, RoamingOffKeepsTheConfiguredEndpoint) {
  Pair pair("", "");
  pair.a.device->DisableRoaming();
  ASSERT_TRUE(pair.AToB());
  ASSERT_TRUE(pair.BToA());
  // B answers from another address now (say, after a NAT rebinding): A keeps sending to the old one.
  auto other = pair.net->NewBind(3);
  ASSERT_TRUE(other->Open(51002).has_value());
  pair.net->SetFilter([&](FakeDatagram& d) {
    if (d.from.bytes()[3] == 2) d.from = other->LocalV4();
    return true;
  });
  ASSERT_TRUE(pair.BToA());
  EXPECT_EQ(pair.PeerValue(pair.a, "endpoint"), "10.0.0.2:51002");
  // B, which has no configured endpoint, follows A wherever it comes from.
  EXPECT_EQ(pair.PeerValue(pair.b, "endpoint"), "10.0.0.1:51001");
}

}  // namespace
}  // namespace ostrevane::platform::awg
