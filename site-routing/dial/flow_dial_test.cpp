/*
 * Drives flowDialer against two fake DNS servers and two recording dial functions, one of each per
 * path, to check which resolver and which path each kind of address uses. SetUp creates a fresh
 * mapping file in a per-process temporary directory, a policy excluding excluded.example, and
 * resolvers whose servers are redirected to the fake servers' loopback ports. TearDown removes the
 * directory. Each test reads back what each dial saw and how many queries each server received.
 */
#include "site-routing/dial/flow_dial.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>
#include <mutex>
#include <set>

#include "site-routing/dns/fake_dns_server.h"

namespace ostrevane::siterouting {
namespace {

using testing::AnswerRecord;
using testing::BuildAnswer;
using testing::Bytes;
using testing::FakeDnsServer;
using testing::LoopbackDial;
using testing::QueryType;

// DNS type 1 is the A record.
constexpr uint16_t kA = 1;

// A dial function that records every destination and answers with a loopback UDP socket, or
// fails for the addresses in `dead`.
struct RecordingDial {
  // Guards `dialed`, since dial functions may run from several flows at once; `dead` is set before
  // dialing and read under the same lock.
  std::mutex mu;
  std::vector<std::string> dialed;
  std::set<std::string> dead;

  ConnDialFunc Func() {
    return [this](const ContextPtr&, std::string_view network, const netaddr::AddrPort& to)
               -> Result<std::unique_ptr<platform::conn::Conn>> {
      std::lock_guard lock(mu);
      dialed.push_back(std::string(network) + " " + to.ToString());
      // A dead destination fails with a message naming its address, which the Refusals test
      // matches as the last error.
      if (dead.contains(to.addr().ToString())) return Fail("refused by " + to.addr().ToString());
      // Successful dials use a background context instead of the caller's.
      return adoptSocket(LoopbackDial({{to.addr().ToString(), 9}})(Context::Background(), Network::kUdp, to));
    };
  }
  std::vector<std::string> Dialed() {
    std::lock_guard lock(mu);
    return dialed;
  }
};

std::string QueryName(std::span<const uint8_t> query) {
  std::string name;
  for (size_t at = 12; at < query.size() && query[at] != 0; at += query[at] + 1) {
    if (!name.empty()) name += '.';
    name.append(query.begin() + static_cast<long>(at) + 1, query.begin() + static_cast<long>(at) + 1 + query[at]);
  }
  return name;
}

// Answers A queries per name with the given addresses, AAAA with nothing.
FakeDnsServer::Handler Answers(std::map<std::string, std::vector<Bytes>> byName) {
  return [byName](std::span<const uint8_t> query, bool) -> std::vector<Bytes> {
    std::vector<AnswerRecord> records;
    auto it = byName.find(QueryName(query));
    // AAAA queries and unknown names get an answer with no records, so only the A addresses reach
    // the dialer.
    if (QueryType(query) == kA && it != byName.end()) {
      for (const Bytes& a : it->second) records.push_back({kA, a});
    }
    return {BuildAnswer(query, 0, records)};
  };
}

class FlowDialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("flow-dial-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    auto mapping = OpenMapping((dir_ / "site-map-v2.jsonl").string());
    ASSERT_TRUE(mapping) << mapping.error().Message();
    mapping_ = std::move(*mapping);
    std::vector<std::string> excluded = {"excluded.example"};
    policy_ = *NewPolicy(false, excluded);

    auto physicalServers = std::vector<netaddr::Addr>{*netaddr::Addr::Parse("192.168.7.1")};
    auto tunnelServers = std::vector<netaddr::Addr>{*netaddr::Addr::Parse("10.64.0.1")};
    flowPaths paths;
    paths.mapping = mapping_.get();
    paths.policy = &policy_;
    paths.direct.dial = direct_.Func();
    paths.tunnel.dial = tunnel_.Func();
    paths.physicalResolver = newPathResolver(physicalServers, LoopbackDial({{"192.168.7.1", physical_.port()}}));
    paths.tunnelResolver = newPathResolver(tunnelServers, LoopbackDial({{"10.64.0.1", tunnelDns_.port()}}));
    // The dialer sits in an optional because it can only be built once the paths exist. Only the
    // dial members of the paths are set; the socket members stay empty.
    dialer_.emplace(std::move(paths));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Allocating in the mapping is what makes the returned address stand for the name.
  netaddr::Addr Synthetic(const std::string& name) { return mapping_->Allocate(name)->ipv4; }

  std::filesystem::path dir_;
  std::unique_ptr<Mapping> mapping_;
  Policy policy_;
  FakeDnsServer physical_{Answers({{"www.excluded.example", {{192, 0, 2, 1}, {192, 0, 2, 2}}},
                                   {"excluded.example", {{192, 0, 2, 1}, {192, 0, 2, 2}}},
                                   {"junk.excluded.example", {{198, 18, 0, 9}, {224, 0, 0, 1}, {0, 0, 0, 0}}}})};
  FakeDnsServer tunnelDns_{Answers({{"other.example", {{203, 0, 113, 7}}}})};
  RecordingDial direct_;
  RecordingDial tunnel_;
  // Declared last, so it is destroyed before the mapping and the policy it points to.
  std::optional<flowDialer> dialer_;
};

TEST_F(FlowDialTest, ExcludedNameLeavesDirectlyToThePhysicalAnswersInOrder) {
  // The first physical answer is refused, so the dialer moves on to the second, keeping the answer
  // order.
  direct_.dead = {"192.0.2.1"};
  auto conn = dialer_->dial(Context::Background(), "tcp", Synthetic("www.excluded.example"), 443);
  ASSERT_TRUE(conn) << conn.error().Message();
  EXPECT_EQ(direct_.Dialed(), (std::vector<std::string>{"tcp 192.0.2.1:443", "tcp 192.0.2.2:443"}));
  EXPECT_TRUE(tunnel_.Dialed().empty());
  EXPECT_EQ(tunnelDns_.queries(), 0);
}

TEST_F(FlowDialTest, NameNoLongerDirectGoesThroughTheTunnel) {
  // other.example is not under the excluded domain, so it goes through tunnel DNS and the tunnel
  // path.
  auto conn = dialer_->dial(Context::Background(), "udp", Synthetic("other.example"), 53000);
  ASSERT_TRUE(conn) << conn.error().Message();
  EXPECT_EQ(tunnel_.Dialed(), (std::vector<std::string>{"udp 203.0.113.7:53000"}));
  EXPECT_TRUE(direct_.Dialed().empty());
  EXPECT_EQ(physical_.queries(), 0);
}

TEST_F(FlowDialTest, RealAddressGoesThroughTheTunnelWithoutLookup) {
  auto conn = dialer_->dial(Context::Background(), "tcp", *netaddr::Addr::Parse("203.0.113.50"), 80);
  ASSERT_TRUE(conn) << conn.error().Message();
  EXPECT_EQ(tunnel_.Dialed(), (std::vector<std::string>{"tcp 203.0.113.50:80"}));
  EXPECT_EQ(physical_.queries() + tunnelDns_.queries(), 0);
}

TEST_F(FlowDialTest, Refusals) {
  auto unknown = dialer_->dial(Context::Background(), "tcp", *netaddr::Addr::Parse("198.18.3.3"), 80);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "unknown synthetic address");

  // Every answer is filtered out: one is synthetic, one multicast, one unspecified.
  auto junk = dialer_->dial(Context::Background(), "tcp", Synthetic("junk.excluded.example"), 80);
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().text(), "no usable destination");

  direct_.dead = {"192.0.2.1", "192.0.2.2"};
  auto dead = dialer_->dial(Context::Background(), "tcp", Synthetic("excluded.example"), 80);
  ASSERT_FALSE(dead);
  EXPECT_EQ(dead.error().text(), "refused by 192.0.2.2");  // the last attempt's error
  EXPECT_TRUE(tunnel_.Dialed().empty());
}

TEST(PathResolverTest, WithoutServersEveryLookupFails) {
  auto resolver = newPathResolver({}, LoopbackDial({}));
  auto got = resolver->LookupIP(Context::Background(), "example.com");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "DNS server unavailable");
}

}  // namespace
}  // namespace ostrevane::siterouting
