#include "platform/awg/linux/std_bind.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif

namespace ostrevane::platform::awg {
namespace {

// Datagram k of a test is filled with the byte k + 1, so order and cuts show in the contents.
std::vector<std::uint8_t> datagram(std::size_t k, std::size_t size) { return std::vector<std::uint8_t>(size, static_cast<std::uint8_t>(k + 1)); }

// Receives until `want` datagrams arrived (or one more than that would be wrong); `slots` caller
// buffers per call, so a coalesced buffer may be spread over several calls.
std::vector<std::vector<std::uint8_t>> receiveAll(ReceiveFunc& receive, std::size_t want, std::size_t slots,
                                                  std::uint16_t sender_port) {
  std::vector<std::vector<std::uint8_t>> got;
  std::vector<std::vector<std::uint8_t>> storage(slots, std::vector<std::uint8_t>(65536));
  std::vector<std::span<std::uint8_t>> spans(storage.begin(), storage.end());
  std::vector<std::size_t> sizes(slots);
  std::vector<Endpoint> from(slots);
  while (got.size() < want) {
    auto n = receive(spans, sizes, from);
    if (!n) break;
    for (std::size_t k = 0; k < *n; ++k) {
      EXPECT_EQ(from[k].port(), sender_port);
      got.emplace_back(storage[k].begin(), storage[k].begin() + static_cast<std::ptrdiff_t>(sizes[k]));
    }
  }
  return got;
}

struct Loopback {
  std::shared_ptr<StdUdpBind> bind;
  OpenedBind opened;
  sockaddr_in to{};
};

Loopback openLoopback(StdUdpBind::Options options) {
  Loopback lb;
  lb.bind = std::make_shared<StdUdpBind>(options);
  auto opened = lb.bind->Open(0);
  EXPECT_TRUE(opened.has_value());
  if (opened) lb.opened = std::move(*opened);
  lb.to.sin_family = AF_INET;
  lb.to.sin_port = htons(lb.opened.port);
  lb.to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return lb;
}

const StdUdpBind::Options kModes[] = {{true, true}, {false, true}, {true, false}, {false, false}};

// Runs of equal sizes sent segmented (which loopback hands to a coalescing socket as one buffer)
// between single datagrams of other sizes: every datagram arrives whole, once, in order.
TEST(StdUdpBindTest, ReceivesMixedSizesWithAndWithoutCoalescing) {
  struct Send {
    std::size_t segment;  // 0: one plain datagram of `total` bytes
    std::size_t total;
  } sends[] = {{1200, 2500}, {0, 300}, {500, 1500}, {0, 1400}, {0, 1}, {1000, 30000}};
  for (const auto& mode : kModes) {
    for (std::size_t slots : {64u, 3u}) {
      SCOPED_TRACE(testing::Message() << "gro " << mode.gro << " slots " << slots);
      Loopback lb = openLoopback(mode);
      ASSERT_FALSE(lb.opened.receivers.empty());
      int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      ASSERT_GE(fd, 0);
      sockaddr_in self{};
      self.sin_family = AF_INET;
      self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof(self)), 0);
      socklen_t self_len = sizeof(self);
      getsockname(fd, reinterpret_cast<sockaddr*>(&self), &self_len);
      std::vector<std::vector<std::uint8_t>> expected;
      for (const auto& s : sends) {
        std::vector<std::uint8_t> wire;
        std::size_t segment = s.segment ? s.segment : s.total;
        for (std::size_t at = 0; at < s.total; at += segment) {
          auto d = datagram(expected.size(), std::min(segment, s.total - at));
          wire.insert(wire.end(), d.begin(), d.end());
          expected.push_back(std::move(d));
        }
        iovec iov{wire.data(), wire.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
        msghdr msg{&lb.to, sizeof(lb.to), &iov, 1, nullptr, 0, 0};
        if (s.segment) {
          msg.msg_control = control;
          msg.msg_controllen = sizeof(control);
          cmsghdr* cm = CMSG_FIRSTHDR(&msg);
          cm->cmsg_level = SOL_UDP;
          cm->cmsg_type = UDP_SEGMENT;
          cm->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
          std::uint16_t seg = static_cast<std::uint16_t>(s.segment);
          std::memcpy(CMSG_DATA(cm), &seg, sizeof(seg));
        }
        ASSERT_EQ(sendmsg(fd, &msg, 0), static_cast<ssize_t>(wire.size()));
      }
      auto got = receiveAll(lb.opened.receivers[0], expected.size(), slots, ntohs(self.sin_port));
      close(fd);
      ASSERT_EQ(got.size(), expected.size());
      for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k], expected[k]) << "datagram " << k;
      (void)lb.bind->Close();
    }
  }
}

// The bind's own batches: equal sizes with a shorter last one (one segmented send when allowed),
// then a mix, arrive intact with every combination of offloads on and off.
TEST(StdUdpBindTest, SendsBatchesWithAndWithoutOffloads) {
  for (const auto& mode : kModes) {
    SCOPED_TRACE(testing::Message() << "gro " << mode.gro << " gso " << mode.gso);
    Loopback rx = openLoopback(mode), tx = openLoopback(mode);
    ASSERT_FALSE(rx.opened.receivers.empty());
    std::vector<std::vector<std::uint8_t>> expected;
    for (std::size_t size : {1400u, 1400u, 1400u, 1400u, 700u, 90u, 1400u, 1400u, 60u}) expected.push_back(datagram(expected.size(), size));
    std::vector<std::span<const std::uint8_t>> spans(expected.begin(), expected.end());
    auto to = Endpoint::Parse("127.0.0.1:" + std::to_string(rx.opened.port)).value();
    ASSERT_TRUE(tx.bind->Send(spans, to).has_value());
    auto got = receiveAll(rx.opened.receivers[0], expected.size(), 64, tx.opened.port);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k], expected[k]) << "datagram " << k;
    (void)rx.bind->Close();
    (void)tx.bind->Close();
  }
}

// A datagram longer than the caller's buffer is cut to it, as without coalescing.
TEST(StdUdpBindTest, TruncatesToTheCallersBuffer) {
  Loopback rx = openLoopback({}), tx = openLoopback({});
  auto to = Endpoint::Parse("127.0.0.1:" + std::to_string(rx.opened.port)).value();
  auto big = datagram(0, 1000);
  std::span<const std::uint8_t> one[] = {big};
  ASSERT_TRUE(tx.bind->Send(one, to).has_value());
  std::vector<std::uint8_t> small(100);
  std::span<std::uint8_t> spans[] = {small};
  std::size_t sizes[1];
  Endpoint from[1];
  auto n = rx.opened.receivers[0](spans, sizes, from);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(sizes[0], 100u);
}

}  // namespace
}  // namespace ostrevane::platform::awg
