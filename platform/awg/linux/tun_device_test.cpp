// The TUN packet device with and without offloads, in a throwaway namespace: a segmented UDP send
// through the interface reads back as MTU-sized packets with valid checksums, and packets written
// in one call (merged where the rules allow) reach a local socket whole and in order.

#include "platform/awg/linux/tun_device.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/awg/netns_util.h"
#include "platform/offload/offload.h"

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif

namespace ostrevane::platform::awg {
namespace {

using testing::Netns;
using testing::Sh;

void put16(std::vector<std::uint8_t>& p, std::size_t at, std::uint16_t v) {
  p[at] = static_cast<std::uint8_t>(v >> 8);
  p[at + 1] = static_cast<std::uint8_t>(v);
}

// IPv4/UDP from 10.66.0.2:<sport> to 10.66.0.1:7777 with DF, id `id`, and valid checksums.
std::vector<std::uint8_t> udpPacket(std::uint16_t sport, std::uint16_t id, std::size_t payload, std::uint8_t fill) {
  std::vector<std::uint8_t> p(28 + payload, fill);
  std::memset(p.data(), 0, 28);
  p[0] = 0x45;
  put16(p, 2, static_cast<std::uint16_t>(p.size()));
  put16(p, 4, id);
  p[6] = 0x40;
  p[8] = 64;
  p[9] = IPPROTO_UDP;
  const std::uint8_t src[4] = {10, 66, 0, 2}, dst[4] = {10, 66, 0, 1};
  std::memcpy(&p[12], src, 4);
  std::memcpy(&p[16], dst, 4);
  put16(p, 10, static_cast<std::uint16_t>(~offload::ChecksumFold(offload::ChecksumAdd({p.data(), 20}))));
  put16(p, 20, sport);
  put16(p, 22, 7777);
  put16(p, 24, static_cast<std::uint16_t>(8 + payload));
  std::span<const std::uint8_t> l4(p.data() + 20, 8 + payload);
  auto sum = static_cast<std::uint16_t>(~offload::ChecksumFold(offload::ChecksumAdd(l4, offload::PseudoHeaderSum(p, IPPROTO_UDP, l4.size()))));
  put16(p, 26, sum ? sum : 0xffff);
  return p;
}

bool checksumsValid(std::span<const std::uint8_t> p) {
  std::size_t ihl = (p[0] & 0x0f) * 4u;
  auto l4 = p.subspan(ihl);
  return offload::ChecksumFold(offload::ChecksumAdd(p.first(ihl))) == 0xffff &&
         offload::ChecksumFold(offload::ChecksumAdd(l4, offload::PseudoHeaderSum(p, p[9], l4.size()))) == 0xffff;
}

class TunDeviceTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!testing::IsRoot()) GTEST_SKIP() << "needs root";
    ASSERT_TRUE(ns_.ok());
    ns_.Run([&] {
      auto tun = TunDevice::Create(name_, 1420, {.offloads = GetParam()});
      ASSERT_TRUE(tun.has_value()) << tun.error().Message();
      tun_ = *tun;
    });
    ASSERT_TRUE(tun_);
    ASSERT_TRUE(Sh(ns_.Exec() + "ip addr add 10.66.0.1/24 dev " + name_));
    ASSERT_TRUE(Sh(ns_.Exec() + "ip link set " + name_ + " mtu 1420 up"));
  }
  void TearDown() override {
    if (tun_) (void)tun_->Close();
  }

  // A UDP socket inside the namespace, bound to `port` on 10.66.0.1.
  int socketIn(std::uint16_t port) {
    int fd = -1;
    ns_.Run([&] {
      fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      inet_pton(AF_INET, "10.66.0.1", &a.sin_addr);
      timeval tv{5, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
      if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) fd = -1;
    });
    return fd;
  }

  Netns ns_;
  std::string name_ = testing::UniqueName("tunoff");
  std::shared_ptr<TunDevice> tun_;
};

TEST_P(TunDeviceTest, OffloadsAsAskedOrPlain) {
  // The header and offloads are on exactly when asked (this kernel has them); off, plain packets.
  EXPECT_EQ(tun_->offloaded(), GetParam());
}

TEST_P(TunDeviceTest, SegmentedSendReadsBackAsMtuSizedPackets) {
  int fd = socketIn(6000);
  ASSERT_GE(fd, 0);
  constexpr std::size_t kSegment = 1000, kTotal = 20500;
  std::vector<std::uint8_t> data(kTotal);
  for (std::size_t k = 0; k < kTotal; ++k) data[k] = static_cast<std::uint8_t>(k / kSegment);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9999);
  inet_pton(AF_INET, "10.66.0.2", &to.sin_addr);
  iovec iov{data.data(), data.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
  msghdr msg{&to, sizeof(to), &iov, 1, control, sizeof(control), 0};
  cmsghdr* cm = CMSG_FIRSTHDR(&msg);
  cm->cmsg_level = SOL_UDP;
  cm->cmsg_type = UDP_SEGMENT;
  cm->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
  std::uint16_t seg = kSegment;
  std::memcpy(CMSG_DATA(cm), &seg, sizeof(seg));
  ASSERT_EQ(sendmsg(fd, &msg, 0), static_cast<ssize_t>(kTotal));
  close(fd);

  std::vector<std::vector<std::uint8_t>> storage(128, std::vector<std::uint8_t>(65536));
  std::vector<std::span<std::uint8_t>> bufs(storage.begin(), storage.end());
  std::vector<std::size_t> sizes(128);
  std::vector<std::uint8_t> received;
  while (received.size() < kTotal) {
    auto n = tun_->Read(bufs, sizes, 16);
    ASSERT_TRUE(n.has_value()) << n.error().Message();
    for (std::size_t k = 0; k < *n; ++k) {
      std::span<const std::uint8_t> p(storage[k].data() + 16, sizes[k]);
      if ((p[0] >> 4) != 4 || p[9] != IPPROTO_UDP) continue;  // the kernel's own chatter
      ASSERT_LE(p.size(), 1420u);
      ASSERT_TRUE(checksumsValid(p));
      received.insert(received.end(), p.begin() + 28, p.end());
    }
  }
  EXPECT_EQ(received, data);
}

// A run of one flow with a shorter last packet, then another flow, then the first again: every
// datagram reaches the socket whole and in order, merged or not.
TEST_P(TunDeviceTest, WrittenPacketsArriveWholeAndInOrder) {
  int fd = socketIn(7777);
  ASSERT_GE(fd, 0);
  std::vector<std::vector<std::uint8_t>> packets;
  std::uint16_t id = 100;
  for (int k = 0; k < 12; ++k) packets.push_back(udpPacket(5555, id++, k == 11 ? 300 : 1200, static_cast<std::uint8_t>(k)));
  packets.push_back(udpPacket(5556, 1, 50, 0xaa));
  for (int k = 0; k < 3; ++k) packets.push_back(udpPacket(5555, id++, 800, static_cast<std::uint8_t>(0x40 + k)));
  std::vector<std::span<std::uint8_t>> bufs(packets.begin(), packets.end());
  auto written = tun_->Write(bufs, 0);
  ASSERT_TRUE(written.has_value()) << written.error().Message();
  EXPECT_EQ(*written, packets.size());
  for (const auto& p : packets) {
    std::vector<std::uint8_t> got(2000);
    ssize_t n = recv(fd, got.data(), got.size(), 0);
    ASSERT_EQ(n, static_cast<ssize_t>(p.size() - 28));
    EXPECT_TRUE(std::equal(p.begin() + 28, p.end(), got.begin()));
  }
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(Offloads, TunDeviceTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

}  // namespace
}  // namespace ostrevane::platform::awg
