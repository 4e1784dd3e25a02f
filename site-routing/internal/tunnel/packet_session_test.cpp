/*
 * Exercises PacketSession over FakeAdapter. It covers one packet per read with empty packets
 * skipped and long ones truncated, a blocked read ended by Close, and writes in their empty,
 * full-ring and closed cases.
 */
#include "site-routing/internal/tunnel/packet_session.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/tun/fake_adapter.h"

namespace ostrevane::tunnel {
namespace {

using platform::tun::FakeAdapter;

std::vector<std::byte> Bytes(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

TEST(PacketSessionTest, ReadsOnePacketPerCallSkippingEmptyOnes) {
  FakeAdapter adapter;
  auto session = PacketSession::Start(adapter);
  ASSERT_TRUE(session);
  // An empty packet is queued first to show that waitFor skips it.
  adapter.Inject({});
  adapter.Inject(Bytes({0x45, 1, 2, 3}));
  adapter.Inject(Bytes({0x60, 9}));
  std::vector<std::uint8_t> buf(3);
  EXPECT_EQ((*session)->Read(buf).value(), 3u);  // as much as fits
  EXPECT_EQ(buf, (std::vector<std::uint8_t>{0x45, 1, 2}));
  // The next call gets the following 2-byte packet; the fourth byte of the first packet is not
  // returned.
  EXPECT_EQ((*session)->Read(buf).value(), 2u);
  EXPECT_EQ(buf[0], 0x60);
}

TEST(PacketSessionTest, BlockedReadEndsWithEndOfInputOnClose) {
  FakeAdapter adapter;
  auto session = PacketSession::Start(adapter);
  ASSERT_TRUE(session);
  Result<std::size_t> result;
  // The reader may enter Read before or after Close runs; either way closed_ ends it with end of
  // input.
  std::jthread reader([&] {
    std::vector<std::uint8_t> buf(1500);
    result = (*session)->Read(buf);
  });
  (*session)->Close();
  reader.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(ErrorKind::kEndOfInput));
  (*session)->Close();  // acts once
}

TEST(PacketSessionTest, WritesAndTheirFailures) {
  FakeAdapter adapter;
  auto session = PacketSession::Start(adapter);
  ASSERT_TRUE(session);
  std::vector<std::uint8_t> packet{0x45, 0, 0, 20};
  EXPECT_EQ((*session)->Write(packet).value(), 4u);

  adapter.SetFull(true);
  EXPECT_EQ((*session)->Write({}).value(), 0u);  // the ring is never touched
  EXPECT_FALSE((*session)->Write(packet));       // a full ring: the packet is not sent
  adapter.SetFull(false);
  // Only the first write reached the ring.
  EXPECT_EQ(adapter.TakeSent().size(), 1u);

  (*session)->Close();
  auto closed = (*session)->Write(packet);
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().Is(ErrorKind::kClosed));
  EXPECT_EQ(closed.error().errnum(), EPIPE);
  std::vector<std::uint8_t> buf(10);
  // A Read after Close returns end of input without waiting.
  EXPECT_TRUE((*session)->Read(buf).error().Is(ErrorKind::kEndOfInput));
}

}  // namespace
}  // namespace ostrevane::tunnel
