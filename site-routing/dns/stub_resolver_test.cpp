/*
 * Runs StubResolver against FakeDnsServer instances on loopback through a RoundRobinDialer,
 * covering family order, rcode handling, rejection of foreign replies, the TCP retry after
 * truncation, CNAME chains, server fallback and time-outs. Each test builds its server from a
 * handler that answers according to the query type and transport.
 */
#include "site-routing/dns/stub_resolver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <map>
#include <thread>

#include "platform/dns/message.h"
#include "site-routing/dns/fake_dns_server.h"
#include "site-routing/dns/round_robin.h"

namespace ostrevane::siterouting {
namespace {

using testing::AnswerRecord;
using testing::BuildAnswer;
using testing::Bytes;
using testing::FakeDnsServer;
using testing::LoopbackDial;
using testing::QueryType;
namespace dns = platform::dns;

const Bytes kV4 = {192, 0, 2, 10};
const Bytes kV6 = {0x20, 0x01, 0x0d, 0xb8, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};

StubResolver ResolverFor(std::vector<std::pair<std::string, uint16_t>> servers, ResolverOptions options = {}) {
  std::vector<netaddr::Addr> addresses;
  std::map<std::string, uint16_t> ports;
  for (const auto& [address, port] : servers) {
    addresses.push_back(*netaddr::Addr::Parse(address));
    ports[address] = port;
  }
  auto dialer = std::make_shared<RoundRobinDialer>(addresses, LoopbackDial(ports), "no servers");
  // The dialer sits in a shared_ptr so every copy of the dial lambda shares one rotation counter.
  return StubResolver([dialer](const ContextPtr& ctx, Network n) { return dialer->Dial(ctx, n); }, options);
}

std::vector<std::string> Texts(const std::vector<netaddr::Addr>& addresses) {
  std::vector<std::string> out;
  for (const auto& a : addresses) out.push_back(a.ToString());
  return out;
}

FakeDnsServer::Handler Answering(uint8_t v4_rcode = dns::kRcodeNoError, uint8_t v6_rcode = dns::kRcodeNoError) {
  return [=](std::span<const uint8_t> query, bool) -> std::vector<Bytes> {
    bool v6 = QueryType(query) == dns::kTypeAaaa;
    uint8_t rcode = v6 ? v6_rcode : v4_rcode;
    std::vector<AnswerRecord> records;
    // Records are added only for NoError; any other rcode gives an answer with no records.
    if (rcode == dns::kRcodeNoError) records.push_back({v6 ? dns::kTypeAaaa : dns::kTypeA, v6 ? kV6 : kV4});
    return {BuildAnswer(query, rcode, records)};
  };
}

TEST(StubResolverTest, BothFamiliesIPv4First) {
  FakeDnsServer server(Answering());
  auto resolver = ResolverFor({{"192.0.2.53", server.port()}});
  auto addresses = resolver.LookupIP(Context::Background(), "direct.example.ru");
  ASSERT_TRUE(addresses.has_value()) << addresses.error().Message();
  EXPECT_EQ(Texts(*addresses), (std::vector<std::string>{"192.0.2.10", "2001:db8:2::10"}));
  auto literal = resolver.LookupIP(Context::Background(), "2001:db8::1");
  ASSERT_TRUE(literal.has_value());
  EXPECT_EQ(Texts(*literal), std::vector<std::string>{"2001:db8::1"});
}

TEST(StubResolverTest, AnswerOutcomes) {
  struct Case {
    const char* name;
    uint8_t v4_rcode, v6_rcode;
    const char* error;  // nullptr: success
  } cases[] = {
      {"AAAA server failure fails the lookup", dns::kRcodeNoError, dns::kRcodeServerFailure, "dns server failure"},
      {"AAAA refused leaves the IPv4 addresses", dns::kRcodeNoError, 5, nullptr},
      {"both refused", 5, 5, "dns server misbehaving"},
      {"no such name", dns::kRcodeNameError, dns::kRcodeNameError, "no such host"},
      {"IPv4 only", dns::kRcodeNoError, dns::kRcodeNameError, nullptr},
  };
  // Rcode 5 reaches Interpret's default branch, a non-temporary "dns server misbehaving", so with
  // AAAA refused the A address stands alone, and with both refused the A error is reported; two
  // NameErrors give empty lists and so "no such host".
  for (const Case& c : cases) {
    FakeDnsServer server(Answering(c.v4_rcode, c.v6_rcode));
    auto result = ResolverFor({{"192.0.2.53", server.port()}}).LookupIP(Context::Background(), "site.example.org");
    if (c.error == nullptr) {
      ASSERT_TRUE(result.has_value()) << c.name;
      EXPECT_EQ(Texts(*result), std::vector<std::string>{"192.0.2.10"}) << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().text(), c.error) << c.name;
    }
  }
}

TEST(StubResolverTest, OnlyOurAnswerCounts) {
  // A wrong id, a wrong question and garbage come first; the real answer last.
  FakeDnsServer server([](std::span<const uint8_t> query, bool) -> std::vector<Bytes> {
    Bytes real = BuildAnswer(query, 0, {{QueryType(query), QueryType(query) == dns::kTypeA ? kV4 : kV6}});
    Bytes wrong_id = real;
    wrong_id[0] ^= 0xFF;
    Bytes wrong_question = real;
    // Offset 12 is the first label's length byte, so offset 13 is the name's first letter;
    // flipping more than the 0x20 bit changes the letter itself, not only its case.
    wrong_question[13] ^= 0x20 ^ 0x01;  // another first letter of the name
    // The real answer comes last, so the lookup succeeds only if the three earlier datagrams are
    // dropped and reading goes on.
    return {wrong_id, wrong_question, Bytes{1, 2, 3}, real};
  });
  auto addresses = ResolverFor({{"192.0.2.53", server.port()}}).LookupFamily(Context::Background(), "a.example", false);
  ASSERT_TRUE(addresses.has_value()) << addresses.error().Message();
  EXPECT_EQ(Texts(*addresses), std::vector<std::string>{"192.0.2.10"});
}

TEST(StubResolverTest, TruncatedAnswerIsFetchedOverTcpAndCnameChainsAreFollowed) {
  FakeDnsServer server([](std::span<const uint8_t> query, bool tcp) -> std::vector<Bytes> {
    // UDP always gets an empty truncated answer, so any address must come from the TCP retry.
    if (!tcp) return {BuildAnswer(query, 0, {}, /*truncated=*/true)};
    // a.example CNAME b.example; b.example A 192.0.2.10; other.example A 192.0.2.99 (not ours)
    Bytes b_name = {1, 'b', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0};
    Bytes other = {5, 'o', 't', 'h', 'e', 'r', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0};
    // The CNAME uses the default owner, a pointer to the question name; the chain reaches
    // b.example, whose A record is kept, while other.example's is not.
    return {BuildAnswer(query, 0,
                        {{dns::kTypeCname, b_name}, {dns::kTypeA, kV4, b_name}, {dns::kTypeA, {192, 0, 2, 99}, other}})};
  });
  auto addresses = ResolverFor({{"192.0.2.53", server.port()}}).LookupFamily(Context::Background(), "A.example", false);
  ASSERT_TRUE(addresses.has_value()) << addresses.error().Message();
  EXPECT_EQ(Texts(*addresses), std::vector<std::string>{"192.0.2.10"});
}

TEST(StubResolverTest, DeadServerIsSkippedByTheNextAttempt) {
  FakeDnsServer server(Answering());
  uint16_t closed_port = 0;
  {
    FakeDnsServer gone(Answering());
    closed_port = gone.port();
  }
  auto resolver = ResolverFor({{"192.0.2.1", closed_port}, {"192.0.2.2", server.port()}});
  // The first attempt's dial starts at the closed port and that try fails; the second attempt's
  // dial starts at the next server.
  auto addresses = resolver.LookupFamily(Context::Background(), "tunnel.example.com", false);
  ASSERT_TRUE(addresses.has_value()) << addresses.error().Message();
  // The live server saw exactly one query, the one from the second attempt.
  EXPECT_EQ(server.queries(), 1);
}

TEST(StubResolverTest, AaaaTimeOutFailsTheLookup) {
  FakeDnsServer server([](std::span<const uint8_t> query, bool) -> std::vector<Bytes> {
    // AAAA queries are dropped, so that query can only end through its per-try deadline.
    if (QueryType(query) == dns::kTypeAaaa) return {};
    return {BuildAnswer(query, 0, {{dns::kTypeA, kV4}})};
  });
  FakeClock clock;
  // The context runs on a fake clock, so deadlines pass only when the test advances it.
  ContextPtr root = Context::BackgroundOn(clock);
  auto resolver = ResolverFor({{"192.0.2.53", server.port()}});
  std::atomic<bool> done = false;
  std::optional<Result<std::vector<netaddr::Addr>>> result;
  std::jthread lookup([&] {
    result = resolver.LookupIP(root, "direct.example.ru");
    done = true;
  });
  // Moves time on whenever a query waits on its deadline.
  while (!done) {
    if (clock.PendingTimers() > 0) {
      // Five seconds equals the default attempt_timeout, so each advance expires the pending try;
      // with the default two attempts the AAAA query times out twice.
      clock.Advance(std::chrono::seconds(5));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  lookup.join();
  ASSERT_FALSE(result->has_value());
  // The A answer does not save the lookup: the AAAA time-out is temporary and fails it.
  EXPECT_EQ(result->error().text(), "dns query timed out");
  EXPECT_TRUE(result->error().Is(ErrorKind::kDeadlineExceeded));
}

}  // namespace
}  // namespace ostrevane::siterouting
