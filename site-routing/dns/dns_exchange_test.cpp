/*
 * Exercises exchangeOne and newDNSExchange against a FakeDnsServer reached through loopback
 * sockets. ConnDial wraps a descriptor-level dial so that real socket reads and writes are used.
 * The tests check that, over both transports, answers pass byte for byte or fail with the exact
 * check error. They also check that servers are tried in order and that cancelling the context
 * ends an exchange waiting on a server that never answers.
 */
#include "site-routing/dns/dns_exchange.h"

#include <gtest/gtest.h>

#include "site-routing/dns/fake_dns_server.h"
#include "platform/conn/linux/socket_conn.h"

namespace ostrevane::siterouting {
namespace {

using testing::BuildAnswer;
using testing::Bytes;
using testing::FakeDnsServer;
using testing::LoopbackDial;

const Bytes kQuery = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 3, 'w', 'w', 'w', 7, 'e', 'x', 'a', 'm',
                      'p', 'l', 'e', 0, 0, 1, 0, 1};

// Each step's error becomes the dial result unchanged; a successful descriptor is adopted into a
// SocketConn.
ConnDialFunc ConnDial(DialFunc dial) {
  return [dial](const ContextPtr& ctx, std::string_view network, const netaddr::AddrPort& to) {
    auto fd = dial(ctx, dialNetwork(network), to);
    if (!fd) return Result<std::unique_ptr<platform::conn::Conn>>(std::unexpected(fd.error()));
    auto conn = platform::conn::SocketConn::Adopt(std::move(*fd));
    if (!conn) return Result<std::unique_ptr<platform::conn::Conn>>(std::unexpected(conn.error()));
    return Result<std::unique_ptr<platform::conn::Conn>>(std::move(*conn));
  };
}

TEST(DNSExchangeTest, AnswersAreCheckedAndPassedByteForByte) {
  struct Case {
    const char* what;
    std::function<Bytes(std::span<const uint8_t>)> answer;
    std::string error;  // empty: the answer is returned unchanged
  };
  // Each case alters a well-formed answer in one way; checkAnswer must reject every case except
  // the first.
  const Case cases[] = {
      {"our answer", [](std::span<const uint8_t> q) { return BuildAnswer(q, 0, {{1, {192, 0, 2, 1}}}); }, ""},
      {"another id",
       [](std::span<const uint8_t> q) {
         Bytes a = BuildAnswer(q, 0, {});
         // Flips the low bit of the id's second byte, so the ids differ while the rest of the
         // answer matches.
         a[1] ^= 1;
         return a;
       },
       "mismatched DNS response"},
      {"one letter in another case",
       [](std::span<const uint8_t> q) {
         Bytes a = BuildAnswer(q, 0, {});
         // Puts one letter of the echoed name in upper case; the question match compares raw
         // bytes, so this counts as a mismatch.
         a[13] = 'W';
         return a;
       },
       "mismatched DNS response"},
      {"not a response",
       [](std::span<const uint8_t> q) {
         Bytes a = BuildAnswer(q, 0, {});
         // Clears the QR bit in the flags byte, so the answer no longer marks itself as a
         // response.
         a[2] &= 0x7f;
         return a;
       },
       "mismatched DNS response"},
      {"short over TCP", [](std::span<const uint8_t>) { return Bytes{0x12, 0x34, 0x81}; }, "short DNS response"},
  };
  for (bool viaTCP : {false, true}) {
    for (const Case& c : cases) {
      // Skipped over UDP, where a three-byte datagram reaches checkAnswer and fails as a mismatch
      // instead.
      if (!viaTCP && c.error == "short DNS response") continue;
      Bytes sent;
      // sent keeps the exact bytes served, so the success case can compare them with the result.
      FakeDnsServer server([&](std::span<const uint8_t> q, bool) {
        sent = c.answer(q);
        return std::vector<Bytes>{sent};
      });
      // The dial routes only the address named here to the fake server's port.
      auto dial = ConnDial(LoopbackDial({{"192.0.2.53", server.port()}}));
      auto got = exchangeOne(Context::Background(), dial, *netaddr::Addr::Parse("192.0.2.53"), kQuery, viaTCP);
      if (c.error.empty()) {
        ASSERT_TRUE(got) << c.what << ": " << got.error().Message();
        EXPECT_EQ(*got, sent) << c.what;
      } else {
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error().text(), c.error) << c.what;
      }
    }
  }
}

TEST(DNSExchangeTest, ServersAreAskedInTurn) {
  FakeDnsServer server([](std::span<const uint8_t> q, bool) { return std::vector<Bytes>{BuildAnswer(q, 0, {})}; });
  // The dial has no route for the first server, so that exchange fails and the second server
  // answers; the fake server sees exactly one query.
  auto exchange = newDNSExchange({*netaddr::Addr::Parse("192.0.2.1"), *netaddr::Addr::Parse("192.0.2.2")},
                                 ConnDial(LoopbackDial({{"192.0.2.2", server.port()}})));
  EXPECT_TRUE(exchange(Context::Background(), kQuery, false));
  EXPECT_EQ(server.queries(), 1);

  // With no servers the loop never runs, and the default error comes back.
  auto none = newDNSExchange({}, ConnDial(LoopbackDial({})));
  auto got = none(Context::Background(), kQuery, false);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "DNS server unavailable");
}

TEST(DNSExchangeTest, CancellationEndsAWaitingExchange) {
  // This server returns no datagrams, so the exchange can only end by cancellation or by the
  // deadline.
  FakeDnsServer silent([](std::span<const uint8_t>, bool) { return std::vector<Bytes>{}; });
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // Cancels after 100 ms from another thread while exchangeOne is blocked reading.
  std::jthread canceller([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto got = exchangeOne(ctx, ConnDial(LoopbackDial({{"192.0.2.1", silent.port()}})),
                         *netaddr::Addr::Parse("192.0.2.1"), kQuery, false);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrorKind::kCanceled));
  // Well under the six-second timeout, so the failure comes from cancellation closing the
  // connection, not from the deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

}  // namespace
}  // namespace ostrevane::siterouting
