/*
 * Drives DNSProxy::Handle against two recording FakeExchange objects for the physical and tunnel
 * sides. It uses a real mapping file in a per-process temporary directory and a policy that sends
 * excluded.example and its subdomains direct. Each test swaps the exchanges' answer functions as
 * needed. It then checks the reply bytes, which exchange was called and over which transport, and
 * whether the mapping grew. Query builds wire-format questions by hand so that unusual shapes,
 * such as responses or two questions, can be sent.
 */
#include "site-routing/dns/dns_proxy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "platform/dns/message.h"
#include "site-routing/dns/fake_dns_server.h"

namespace ostrevane::siterouting {
namespace {

namespace dns = platform::dns;
using testing::AnswerRecord;
using testing::BuildAnswer;
using testing::Bytes;

// Record type codes and the CHAOS class code used by the tests.
constexpr uint16_t kA = 1, kMX = 15, kAAAA = 28, kSVCB = 64, kHTTPS = 65;
constexpr uint16_t kChaos = 3;

// A query by hand: one question (or `questions` copies of it), the given header flags.
Bytes Query(uint16_t id, const std::string& name, uint16_t type, uint16_t klass = 1, uint16_t flags = 0x0100,
            int questions = 1) {
  // Id and flags big-endian, the question count in the low byte only (so at most 255), and zero
  // answer, authority and additional counts.
  Bytes out = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), static_cast<uint8_t>(flags >> 8),
               static_cast<uint8_t>(flags), 0, static_cast<uint8_t>(questions), 0, 0, 0, 0, 0, 0};
  for (int q = 0; q < questions; ++q) {
    size_t start = 0;
    // Each dot-separated label is written as a length byte followed by its characters; `<=` lets
    // the last label run to the end of the name, so "a.b" gives 1 'a' 1 'b'.
    while (start <= name.size()) {
      size_t dot = name.find('.', start);
      if (dot == std::string::npos) dot = name.size();
      out.push_back(static_cast<uint8_t>(dot - start));
      out.insert(out.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(dot));
      start = dot + 1;
    }
    // Root label, then the question's type and class in big-endian order.
    out.push_back(0);
    Bytes tail = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), static_cast<uint8_t>(klass >> 8),
                  static_cast<uint8_t>(klass)};
    out.insert(out.end(), tail.begin(), tail.end());
  }
  return out;
}

// An exchange that records what it was asked and answers through `answer`.
struct FakeExchange {
  // Guards calls against concurrent exchanges; answer itself runs outside the lock.
  std::mutex mu;
  std::vector<bool> calls;  // viaTCP of each call
  std::function<Result<dnsBytes>(std::span<const uint8_t> query, bool viaTCP)> answer;

  // The lambda captures this, so the FakeExchange must outlive the returned DNSExchange; the
  // fixture keeps both as members.
  DNSExchange Func() {
    return [this](const ContextPtr&, std::span<const uint8_t> query, bool viaTCP) -> Result<dnsBytes> {
      {
        std::lock_guard lock(mu);
        calls.push_back(viaTCP);
      }
      return answer(query, viaTCP);
    };
  }
  // Returns a copy taken under the lock.
  std::vector<bool> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
};

// Real addresses from the physical side, which direct A and AAAA replies must replace with
// synthetic ones.
const Bytes kReal4a = {192, 0, 2, 1}, kReal4b = {192, 0, 2, 2};
const Bytes kReal6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

class DNSProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps parallel test processes from sharing one mapping file.
    dir_ = std::filesystem::temp_directory_path() / ("dns-proxy-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // Each test gets a fresh mapping, so mapping_->size() starts at zero.
    mapping_ = std::move(*OpenMapping((dir_ / "site-map-v2.jsonl").string()));
    std::vector<std::string> excluded = {"excluded.example"};
    policy_ = *NewPolicy(false, excluded);
    // The physical servers answer A and AAAA with real addresses, anything else with nothing.
    physical_.answer = [](std::span<const uint8_t> q, bool) -> Result<dnsBytes> {
      uint16_t type = testing::QueryType(q);
      if (type == kA) return BuildAnswer(q, 0, {{kA, kReal4a}, {kA, kReal4b}});
      if (type == kAAAA) return BuildAnswer(q, 0, {{kAAAA, kReal6}});
      return BuildAnswer(q, 0, {});
    };
    tunnel_.answer = [](std::span<const uint8_t> q, bool) -> Result<dnsBytes> {
      return BuildAnswer(q, 0, {{kA, {203, 0, 113, 9}}});
    };
    proxy_.policy = &policy_;
    proxy_.mapping = mapping_.get();
    proxy_.physical = physical_.Func();
    proxy_.tunnel = tunnel_.Func();
    // The tunnel is IPv4-only by default; tests that need AAAA forwarded switch this off.
    proxy_.tunnelIPv4Only = true;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  Result<dnsBytes> Ask(const Bytes& query, bool viaTCP = false) {
    return proxy_.Handle(Context::Background(), query, viaTCP);
  }

  std::filesystem::path dir_;
  std::unique_ptr<Mapping> mapping_;
  Policy policy_;
  FakeExchange physical_;
  FakeExchange tunnel_;
  DNSProxy proxy_;
};

TEST_F(DNSProxyTest, DirectAddressQuestionsGetOneSyntheticRecord) {
  // Built by the library with an EDNS record and a mixed-case name. This checks normalisation,
  // that the question is echoed as asked, and that EDNS is not copied.
  auto edns = dns::BuildQuery(0x1234, "WWW.Excluded.Example", kA);  // with an EDNS record
  ASSERT_TRUE(edns);
  auto reply = Ask(*edns);
  ASSERT_TRUE(reply) << reply.error().Message();
  auto m = dns::ParseMessage(*reply);
  ASSERT_TRUE(m);
  const Bytes& r = *reply;
  EXPECT_EQ(m->id, 0x1234);
  EXPECT_EQ(r[2], 0x81);  // QR, opcode 0, not AA, not TC, RD copied
  EXPECT_EQ(r[3], 0x80);  // RA, no AD, no CD, rcode 0
  EXPECT_EQ(Bytes(r.begin() + 4, r.begin() + 12), (Bytes{0, 1, 0, 1, 0, 0, 0, 0}));  // no EDNS echoed
  ASSERT_EQ(m->answers.size(), 1u);
  EXPECT_EQ(m->answers[0].ttl, 30u);
  EXPECT_EQ(m->answers[0].type, kA);
  auto first = *netaddr::Addr::FromSlice(m->answers[0].data);
  // The address must come from the mapping's IPv4 range and map back to the lowercased name.
  EXPECT_TRUE(first.ToString().starts_with("198.18.")) << first.ToString();
  EXPECT_EQ(mapping_->Domain(first), "www.excluded.example");
  // The question comes back as asked, letter case included.
  auto query = dns::ParseMessage(*edns);
  EXPECT_EQ(m->questions[0].wire, query->questions[0].wire);

  // A second query for the same name returns the same synthetic address.
  auto again = dns::ParseMessage(*Ask(Query(7, "www.excluded.example", kA)));
  EXPECT_EQ(again->answers.at(0).data, m->answers[0].data);
  auto six = dns::ParseMessage(*Ask(Query(8, "www.excluded.example", kAAAA)));
  ASSERT_EQ(six->answers.size(), 1u);
  auto index = *IndexOf(first);
  // The AAAA answer is the IPv6 half of the same mapping slot, found through the IPv4 address's
  // index.
  EXPECT_EQ(netaddr::Addr::FromSlice(six->answers[0].data)->ToString(), AddressesOf(index).ipv6.ToString());
  EXPECT_TRUE(tunnel_.Calls().empty());
}

TEST_F(DNSProxyTest, AnswersWithoutUpstream) {
  struct Case {
    const char* what;
    Bytes query;
    bool disableIPv6;
  };
  // Each case must be answered locally with rcode 0, no records and the query's own id.
  const Case cases[] = {
      {"HTTPS of a direct name", Query(1, "a.excluded.example", kHTTPS), false},
      {"SVCB of a direct name", Query(2, "excluded.example", kSVCB), false},
      {"AAAA of a direct name below MTU 1280", Query(3, "a.excluded.example", kAAAA), true},
      {"AAAA of a tunnelled name, IPv4-only tunnel", Query(4, "other.example", kAAAA), false},
      {"HTTPS of a tunnelled name, IPv4-only tunnel", Query(5, "other.example", kHTTPS), false},
  };
  for (const Case& c : cases) {
    // Set in each case, because an earlier case may have changed it.
    proxy_.disableIPv6 = c.disableIPv6;
    auto reply = Ask(c.query);
    ASSERT_TRUE(reply) << c.what;
    auto m = dns::ParseMessage(*reply);
    EXPECT_EQ(m->rcode, 0) << c.what;
    EXPECT_TRUE(m->answers.empty()) << c.what;
    EXPECT_EQ(m->id, (c.query[0] << 8) | c.query[1]) << c.what;
  }
  EXPECT_TRUE(physical_.Calls().empty());
  EXPECT_TRUE(tunnel_.Calls().empty());
}

TEST_F(DNSProxyTest, ForwardedAnswersPassUnchanged) {
  Bytes nx, mx, tunnelled;
  // Non-MX questions get rcode 3 (name error), which the proxy must pass through untouched.
  physical_.answer = [&](std::span<const uint8_t> q, bool) -> Result<dnsBytes> {
    if (testing::QueryType(q) == kMX) return mx = BuildAnswer(q, 0, {{kMX, {0, 10, 0}}});
    return nx = BuildAnswer(q, 3, {});
  };
  tunnel_.answer = [&](std::span<const uint8_t> q, bool) -> Result<dnsBytes> {
    return tunnelled = BuildAnswer(q, 0, {{kA, {203, 0, 113, 9}}});
  };
  EXPECT_EQ(*Ask(Query(1, "missing.excluded.example", kA)), nx);  // non-existent stays non-existent
  EXPECT_EQ(*Ask(Query(2, "excluded.example", kMX)), mx);
  EXPECT_EQ(*Ask(Query(3, "other.example", kA)), tunnelled);
  // A non-IN class is never direct, even for an excluded name.
  EXPECT_EQ(*Ask(Query(4, "excluded.example", 16, kChaos)), tunnelled);  // CHAOS: always the tunnel
  proxy_.tunnelIPv4Only = false;
  // With the IPv4-only setting off, AAAA for a tunnelled name is forwarded, and over TCP because
  // the query came that way.
  EXPECT_EQ(*Ask(Query(5, "other.example", kAAAA), true), tunnelled);
  // Only the direct A and MX queries reached the physical side, both over UDP.
  EXPECT_EQ(physical_.Calls(), (std::vector<bool>{false, false}));
  EXPECT_EQ(tunnel_.Calls(), (std::vector<bool>{false, false, true}));
  // Neither the name-error answer nor the MX answer allocated a synthetic address.
  EXPECT_EQ(mapping_->size(), 0u);
}

TEST_F(DNSProxyTest, TruncatedUDPAnswerIsAskedAgainOverTCP) {
  physical_.answer = [](std::span<const uint8_t> q, bool viaTCP) -> Result<dnsBytes> {
    // The UDP answer is truncated and empty, which forces a second ask over TCP.
    if (!viaTCP) return BuildAnswer(q, 0, {}, true);
    return BuildAnswer(q, 0, {{kA, kReal4a}}, true);  // truncated again over TCP: taken as it is
  };
  auto udp = dns::ParseMessage(*Ask(Query(1, "excluded.example", kA)));
  EXPECT_EQ(udp->answers.size(), 1u);
  // The first query goes over UDP and then TCP; a query that arrives over TCP is asked once, with
  // no retry.
  EXPECT_EQ(physical_.Calls(), (std::vector<bool>{false, true}));
  auto tcp = dns::ParseMessage(*Ask(Query(2, "excluded.example", kA), true));
  EXPECT_EQ(tcp->answers.size(), 1u);
  EXPECT_EQ(physical_.Calls(), (std::vector<bool>{false, true, true}));
}

TEST_F(DNSProxyTest, AliasChainAloneIsAnsweredEmpty) {
  physical_.answer = [](std::span<const uint8_t> q, bool) -> Result<dnsBytes> {
    // A single CNAME record (type 5) and no A record.
    return BuildAnswer(q, 0, {{5, {3, 'c', 'd', 'n', 0}}});
  };
  auto m = dns::ParseMessage(*Ask(Query(1, "excluded.example", kA)));
  EXPECT_EQ(m->rcode, 0);
  EXPECT_TRUE(m->answers.empty());
  EXPECT_EQ(mapping_->size(), 0u);
}

TEST_F(DNSProxyTest, FailuresAndUnreadableQueries) {
  // Three bytes that cannot decode as a DNS message.
  physical_.answer = [](std::span<const uint8_t>, bool) -> Result<dnsBytes> { return Bytes{1, 2, 3}; };
  struct Case {
    const char* what;
    Bytes query;
    std::string error;
    bool failureReply;  // dnsFailure answers it
  };
  // dnsFailure replies whenever the query decodes with exactly one question, whatever made Handle
  // fail; two questions or garbage get no reply.
  const Case cases[] = {
      {"undecodable answer", Query(1, "excluded.example", kA), "invalid DNS answer", true},
      {"a response", Query(2, "other.example", kA, 1, 0x8100), "invalid DNS query", true},
      {"two questions", Query(3, "other.example", kA, 1, 0x0100, 2), "invalid DNS query", false},
      {"garbage", Bytes{0xde, 0xad}, "invalid DNS query", false},
      {"too large", [] {
         Bytes q = Query(4, "other.example", kA);
         // Padding past kMaxDNSQuery trips Handle's size check, while dnsFailure still parses the
         // query and replies.
         q.resize(65536);
         return q;
       }(), "invalid DNS query", true},
  };
  for (const Case& c : cases) {
    auto reply = Ask(c.query);
    ASSERT_FALSE(reply) << c.what;
    EXPECT_EQ(reply.error().text(), c.error) << c.what;
    auto failure = dnsFailure(c.query);
    ASSERT_EQ(failure.has_value(), c.failureReply) << c.what;
    if (failure) {
      auto m = dns::ParseMessage(*failure);
      // rcode 2 is server failure.
      EXPECT_EQ(m->rcode, 2) << c.what;
      EXPECT_TRUE(m->response) << c.what;
    }
  }
  // No case reached the tunnel: each failed in validation or on the physical side.
  EXPECT_TRUE(tunnel_.Calls().empty());
}

}  // namespace
}  // namespace ostrevane::siterouting
