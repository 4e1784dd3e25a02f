/*
 * Exercises the two in-memory fakes through their public interfaces. The packet-device tests cover
 * Read offsets, the short-buffer failure, and Close waking a blocked Read. The network test sends
 * three datagrams through a filter, checks which ones arrive and from where, then blackholes the
 * sender and finally closes the receiver while a receive waits.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/awg/fake_packet_device.h"
#include "platform/awg/fake_udp_bind.h"

namespace ostrevane::platform::awg {
namespace {

TEST(FakePacketDeviceTest, ReadPlacesPacketAtOffsetAndReportsShortBuffer) {
  FakePacketDevice dev(1400);
  // The constructor queues kUp before any test code runs.
  EXPECT_EQ(dev.Events().TryPop(), PacketDeviceEvent::kUp);
  ASSERT_TRUE(dev.Inject({1, 2, 3, 4, 5}));
  ASSERT_TRUE(dev.Inject({9}));
  std::vector<std::uint8_t> small(8), big(64);
  std::size_t size = 0;
  std::span<std::uint8_t> bufs[] = {small};
  auto r = dev.Read(bufs, std::span(&size, 1), 4);
  EXPECT_FALSE(r.has_value());  // 5 bytes do not fit after offset 4 in 8
  bufs[0] = big;
  // The failed read above consumed the 5-byte packet, so this read returns the one-byte packet,
  // placed 16 bytes into big.
  r = dev.Read(bufs, std::span(&size, 1), 16);
  ASSERT_EQ(r.value(), 1u);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(big[16], 9);
}

TEST(FakePacketDeviceTest, CloseWakesBlockedReadAndWritesFailAfter) {
  FakePacketDevice dev;
  std::jthread reader([&] {
    std::vector<std::uint8_t> buf(100);
    std::size_t size;
    std::span<std::uint8_t> bufs[] = {buf};
    auto r = dev.Read(bufs, std::span(&size, 1), 0);
    EXPECT_TRUE(!r && r.error().Is(ErrorKind::kClosed));
  });
  // The reader gets kClosed whether Close runs before Read starts, since Read checks closed_
  // first, or while Read waits. The second Close shows that closing twice succeeds.
  ASSERT_TRUE(dev.Close().has_value());
  ASSERT_TRUE(dev.Close().has_value());
  reader.join();
  std::vector<std::uint8_t> pkt(10);
  std::span<std::uint8_t> bufs[] = {pkt};
  EXPECT_FALSE(dev.Write(bufs, 0).has_value());
  EXPECT_EQ(dev.Events().Pop(), PacketDeviceEvent::kUp);  // queued before the close
  EXPECT_FALSE(dev.Events().Pop().has_value());
}

TEST(FakeUdpNetworkTest, CarriesFiltersAndBlackholes) {
  auto net = FakeUdpNetwork::Create();
  auto a = net->NewBind(1);
  auto b = net->NewBind(2);
  // Port 0 on a fresh network gets 40000, the first port NextPort hands out.
  auto oa = a->Open(0).value();
  auto ob = b->Open(51820).value();
  EXPECT_EQ(ob.port, 51820);
  // Fails because b is already open, whatever the port.
  EXPECT_FALSE(b->Open(1).has_value());
  int seen = 0;
  net->SetFilter([&](FakeDatagram& d) {
    ++seen;
    return d.bytes.size() != 3;  // drop 3-byte datagrams
  });
  auto to_b = b->ParseEndpoint("10.0.0.2:51820").value();
  std::vector<std::uint8_t> one{1, 2}, drop{7, 7, 7}, two{3};
  std::span<const std::uint8_t> bufs[] = {one, drop, two};
  ASSERT_TRUE(a->Send(bufs, to_b).has_value());
  // The filter saw all three datagrams and dropped the 3-byte one, so b receives {1, 2} and then
  // {3}.
  EXPECT_EQ(seen, 3);

  std::vector<std::uint8_t> rx(16);
  std::size_t size;
  Endpoint from;
  std::span<std::uint8_t> rbufs[] = {rx};
  ASSERT_EQ(ob.receivers[0](rbufs, std::span(&size, 1), std::span(&from, 1)).value(), 1u);
  EXPECT_EQ(size, 2u);
  // The destination is IPv4, so the source is a's IPv4 address on port 40000.
  EXPECT_EQ(from, a->LocalV4());
  ASSERT_EQ(ob.receivers[0](rbufs, std::span(&size, 1), std::span(&from, 1)).value(), 1u);
  EXPECT_EQ(size, 1u);

  ASSERT_TRUE(a->Binding()->BindSocketToInterface4(0, true).has_value());
  ASSERT_TRUE(a->Send(bufs, to_b).has_value());
  EXPECT_EQ(seen, 3);  // blackholed: nothing left the bind

  std::jthread closer([&] { (void)b->Close(); });
  // receivers[1] is b's IPv6 mailbox, which stays empty. The receive waits until the closer
  // thread's Close closes that queue.
  auto r = ob.receivers[1](rbufs, std::span(&size, 1), std::span(&from, 1));
  EXPECT_TRUE(!r && r.error().Is(ErrorKind::kClosed));
  (void)oa;
}

}  // namespace
}  // namespace ostrevane::platform::awg
