/*
 * Tests the adapter interface on real TUN devices and on the in-memory fake. The device tests need
 * root and a test namespace: each adapter is created in it through Within, configured with ip
 * commands run there, and fed by sockets opened there, so traffic crosses the adapter. The fake
 * test needs neither.
 */
#include "platform/tun/adapter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <linux/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <vector>

#include "platform/base/unique_fd.h"
#include "platform/tun/fake_adapter.h"
#include "platform/tun/netns_testing.h"

namespace ostrevane::platform::tun {
namespace {

using testing::TestNetns;

class AdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Creating TUN devices needs root, so without it the fixture skips rather than fails.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ASSERT_TRUE(ns_.ok());
  }

  std::unique_ptr<Adapter> Create(const std::string& name = "Ostrevane") {
    // CreateAdapter acts in the calling thread's namespace, so it runs inside Within; a failure
    // becomes a non-fatal expectation plus a null adapter that callers assert on.
    return ns_.Within([&]() -> std::unique_ptr<Adapter> {
      auto adapter = CreateAdapter({.name = name});
      EXPECT_TRUE(adapter) << adapter.error().Message();
      return adapter ? std::move(*adapter) : nullptr;
    });
  }
  bool LinkExists(const std::string& name) { return ns_.Run("ip link show dev " + name + " >/dev/null 2>&1") == 0; }

  TestNetns ns_{"tun"};
};

// An IPv4/UDP packet with a valid header checksum and no UDP checksum.
std::vector<std::byte> UdpPacket(const char* src, const char* dst, std::uint16_t port, std::string_view body) {
  // 28 bytes of headers: 20 of IPv4 without options and 8 of UDP.
  std::vector<std::byte> p(28 + body.size());
  auto* b = reinterpret_cast<unsigned char*>(p.data());
  b[0] = 0x45;
  b[2] = p.size() >> 8, b[3] = p.size() & 0xff;
  // The other header bytes, the checksum field among them, stay zero from the vector's
  // value-initialisation, which the sum below needs.
  b[8] = 64, b[9] = IPPROTO_UDP;
  inet_pton(AF_INET, src, b + 12);
  inet_pton(AF_INET, dst, b + 16);
  std::uint32_t sum = 0;
  // One's-complement sum of the ten big-endian header words, folded, then inverted into bytes 10
  // and 11.
  for (int i = 0; i < 20; i += 2) sum += (b[i] << 8) | b[i + 1];
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  b[10] = ~sum >> 8, b[11] = ~sum & 0xff;
  b[20] = 0x30, b[21] = 0x39;  // source port 12345
  b[22] = port >> 8, b[23] = port & 0xff;
  // The UDP checksum stays zero, meaning none for IPv4; for "ping" udp_len is 12.
  std::uint16_t udp_len = 8 + body.size();
  b[24] = udp_len >> 8, b[25] = udp_len & 0xff;
  std::memcpy(b + 28, body.data(), body.size());
  return p;
}

TEST_F(AdapterTest, InterfaceLivesAsLongAsTheAdapterAndItsSessions) {
  auto adapter = Create();
  ASSERT_TRUE(adapter);
  EXPECT_GT(adapter->Luid(), 0u);
  EXPECT_EQ(adapter->Name(), "Ostrevane");
  EXPECT_TRUE(LinkExists("Ostrevane"));
  // The Linux adapter stores the tunnel type and GUID as the interface alias, which the detailed
  // output shows.
  EXPECT_NE(ns_.Output("ip -d link show dev Ostrevane").find("{C61D824A-9979-4F39-AD3D-A94A17A72538}"),
            std::string::npos);

  // A second adapter of the same name is refused while the first exists.
  ns_.Within([] { EXPECT_FALSE(CreateAdapter()); });

  auto session = adapter->StartSession(kRingCapacity);
  ASSERT_TRUE(session);
  session->reset();  // a reconnection ends the session; the interface stays
  EXPECT_TRUE(LinkExists("Ostrevane"));

  auto last = adapter->StartSession(kRingCapacity);
  ASSERT_TRUE(last);
  adapter.reset();  // a session still holds the device
  EXPECT_TRUE(LinkExists("Ostrevane"));
  // The last session holds the device's last descriptor; closing it lets the kernel remove the
  // interface.
  last->reset();
  EXPECT_FALSE(LinkExists("Ostrevane"));
}

TEST_F(AdapterTest, SessionCarriesPacketsBothWays) {
  auto adapter = Create("ot-io");
  ASSERT_TRUE(adapter);
  ASSERT_EQ(ns_.Run("ip addr add 10.77.0.1/24 dev ot-io && ip link set ot-io up"), 0);
  auto session = adapter->StartSession(kRingCapacity);
  ASSERT_TRUE(session);

  std::array<std::byte, 2048> buf;
  Result<std::size_t> empty;
  // Reads until the first failure, which must be the would-block errno and not a read error.
  while ((empty = (*session)->Receive(buf))) {  // what the kernel sent when the link came up
  }
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().errnum(), kNoMoreItems);

  // Into the system: a datagram for a socket on the adapter's address.
  UniqueFd rx = ns_.Within([] {
    // Opened inside the namespace, where the adapter's address exists to bind to; the descriptor
    // outlives Within.
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{.sin_family = AF_INET, .sin_port = htons(4000)};
    inet_pton(AF_INET, "10.77.0.1", &a.sin_addr);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
  });
  ASSERT_TRUE((*session)->Send(UdpPacket("10.77.0.2", "10.77.0.1", 4000, "ping")));
  pollfd p{.fd = rx.get(), .events = POLLIN};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  char got[16] = {};
  EXPECT_EQ(::recv(rx.get(), got, sizeof got, 0), 4);
  EXPECT_STREQ(got, "ping");

  // Out of the system: a datagram routed into the adapter wakes the read-wait descriptor.
  ns_.Within([] {
    UniqueFd tx(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{.sin_family = AF_INET, .sin_port = htons(5000)};
    // On the adapter's subnet but not a local address, so the kernel routes the datagram out
    // through the adapter.
    inet_pton(AF_INET, "10.77.0.9", &a.sin_addr);
    EXPECT_EQ(::sendto(tx.get(), "pong", 4, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 4);
  });
  pollfd w{.fd = (*session)->ReadWaitFd(), .events = POLLIN};
  for (int i = 0; i < 20; ++i) {  // skip what the kernel itself sends when the link comes up
    ASSERT_EQ(::poll(&w, 1, 5000), 1);
    auto n = (*session)->Receive(buf);
    if (!n) continue;
    auto* b = reinterpret_cast<unsigned char*>(buf.data());
    // IPv4 UDP only: byte 0's high nibble is the IP version, byte 9 the protocol.
    if ((b[0] >> 4) != 4 || b[9] != IPPROTO_UDP) continue;
    char dst[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, b + 16, dst, sizeof dst);
    EXPECT_STREQ(dst, "10.77.0.9");
    EXPECT_EQ(*n, 32u);
    return;
  }
  FAIL() << "no datagram came out of the adapter";
}

// A UDP send of 10 datagrams in one call (UDP_SEGMENT) toward the adapter.
void sendSegmented(const TestNetns& ns) {
  ns.Within([] {
    UniqueFd tx(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // With a 1000-byte segment size, the 10000-byte send below leaves the socket as ten datagrams.
    int segment = 1000;
    ASSERT_EQ(::setsockopt(tx.get(), IPPROTO_UDP, UDP_SEGMENT, &segment, sizeof segment), 0);
    sockaddr_in a{.sin_family = AF_INET, .sin_port = htons(5001)};
    inet_pton(AF_INET, "10.77.0.9", &a.sin_addr);
    std::vector<char> body(10 * 1000, 'x');
    EXPECT_EQ(::sendto(tx.get(), body.data(), body.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 10000);
  });
}

bool isOurDatagram(std::span<const std::uint8_t> p) { return p.size() > 28 && (p[0] >> 4) == 4 && p[9] == IPPROTO_UDP; }

bool udpChecksumValid(std::span<const std::uint8_t> p) {
  auto l4 = p.subspan(20);
  // The sum over pseudo-header, UDP header and payload, stored checksum included, folds to 0xffff
  // only when that checksum is right.
  return offload::ChecksumFold(offload::ChecksumAdd(l4, offload::PseudoHeaderSum(p, IPPROTO_UDP, l4.size()))) == 0xffff;
}

TEST_F(AdapterTest, OffloadedFramesComeWholeOrCutToPackets) {
  auto adapter = Create("ot-gso");
  ASSERT_TRUE(adapter);
  ASSERT_EQ(ns_.Run("ip addr add 10.77.0.1/24 dev ot-gso && ip link set ot-gso up"), 0);
  auto session = adapter->StartSession(kRingCapacity);
  ASSERT_TRUE(session);
  pollfd w{.fd = (*session)->ReadWaitFd(), .events = POLLIN};

  // Whole: one frame where the kernel has UDP segmentation, otherwise the datagrams one by one.
  sendSegmented(ns_);
  std::vector<std::uint8_t> frame(offload::kMaxFrame);
  std::size_t bytes = 0;
  // Stops at 10000 payload bytes or after two seconds without readability.
  while (bytes < 10000 && ::poll(&w, 1, 2000) == 1) {
    auto n = (*session)->ReceiveFrame(frame);
    // A failed read, or a header with no packet behind it, is skipped.
    if (!n || *n <= offload::kVirtioHeaderSize) continue;
    auto packet = std::span(frame).subspan(offload::kVirtioHeaderSize, *n - offload::kVirtioHeaderSize);
    if (!isOurDatagram(packet)) continue;
    auto header = offload::ReadHeader(frame).value();
    // A GSO frame must carry the segment size set on the socket.
    if (header.gso_type == offload::kGSOUDP) {
      EXPECT_EQ(header.gso_size, 1000u);
    }
    bytes += packet.size() - 28;  // a GSO frame has one header for all its datagrams
  }
  // Example: one GSO frame of 10028 bytes counts 10000; ten plain datagrams count 1000 each.
  EXPECT_EQ(bytes, 10000u);

  // Cut: Receive hands out the datagrams one by one, with their checksums complete.
  sendSegmented(ns_);
  std::array<std::byte, 2048> buf;
  int datagrams = 0;
  // Gives up after 20 empty reads; each waits up to two seconds for readability before retrying.
  for (int polls = 0; datagrams < 10 && polls < 20;) {
    auto n = (*session)->Receive(buf);
    if (!n) {
      ASSERT_EQ(n.error().errnum(), kNoMoreItems);
      ++polls;
      ::poll(&w, 1, 2000);
      continue;
    }
    std::span<const std::uint8_t> packet(reinterpret_cast<const std::uint8_t*>(buf.data()), *n);
    if (!isOurDatagram(packet)) continue;
    // One 1000-byte segment behind 28 bytes of headers.
    EXPECT_EQ(*n, 1028u);
    EXPECT_TRUE(udpChecksumValid(packet));
    ++datagrams;
  }
  EXPECT_EQ(datagrams, 10);
}

TEST(FakeAdapterTest, QueuesPacketsAndSignalsReadiness) {
  FakeAdapter fake(9);
  auto session = fake.StartSession(kRingCapacity);
  ASSERT_TRUE(session);
  std::array<std::byte, 4> buf;
  EXPECT_EQ((*session)->Receive(buf).error().errnum(), kNoMoreItems);
  fake.Inject({std::byte{1}, std::byte{2}, std::byte{3}, std::byte{4}, std::byte{5}});
  pollfd p{.fd = (*session)->ReadWaitFd(), .events = POLLIN};
  EXPECT_EQ(::poll(&p, 1, 0), 1);
  // Five bytes into four: four are copied, the fifth is lost.
  EXPECT_EQ((*session)->Receive(buf).value(), 4u);  // truncated to the buffer
  // That Receive took the only readiness count, so nothing polls readable now.
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  fake.SetFull(true);
  // While full, Send fails; once cleared, one Send records exactly one packet.
  EXPECT_EQ((*session)->Send(buf).error().errnum(), kNoMoreItems);
  fake.SetFull(false);
  EXPECT_TRUE((*session)->Send(buf));
  EXPECT_EQ(fake.TakeSent().size(), 1u);
}

}  // namespace
}  // namespace ostrevane::platform::tun
