// The interface DNS of the adapter against a real systemd-resolved (Debian's, unpacked by
// scripts/setup) running in the test's own namespaces, with its own system bus: a client
// namespace whose physical link (vc) reaches an "ISP" namespace with a DNS server of its own
// (dnsmasq at 10.61.0.2), its servers set on the link as NetworkManager sets them.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/netconfig/read.h"
#include "platform/netconfig/testing/resolved_world.h"
#include "platform/netconfig/write_dns.h"
#include "platform/netconfig/write_interface.h"
#include "platform/netconfig/write_routes.h"
#include "platform/tun/adapter.h"
#include "platform/tun/netns_testing.h"

namespace ostrevane::platform::netconfig {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ResolvedLink;
using testing::ResolvedWorld;

// Were resolved not to answer, the resolv.conf backend would keep its files in the world's own /run.
const DnsOptions kWorldDns{.backup_folder = "/run/ostrevane-test", .shared_folder = "/run/ostrevane-test"};
const netaddr::Addr kOurs = netaddr::Addr::V4(198, 18, 0, 1);
constexpr const char* kIspDns = "10.61.0.2";
constexpr const char* kIspName = "isp.example";
constexpr const char* kIspAnswer = "10.61.0.80";

// What resolved holds for the adapter while the tunnel is up: our server, every name routed to
// it ("~." as resolvectl writes it) and the default route.
const ResolvedLink kConnected{.dns = {"198.18.0.1"}, .domains = {{".", true}}, .default_route = true};

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class ResolvedDnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ASSERT_TRUE(client_.ok() && isp_.ok());
    ASSERT_EQ(client_.Run("ip link add vc type veth peer name vh netns " + isp_.name() +
                          " && ip addr add 10.61.0.1/24 dev vc && ip link set vc up"
                          " && ip route add default via 10.61.0.2"),
              0);
    ASSERT_EQ(isp_.Run("ip addr add 10.61.0.2/24 dev vh && ip link set vh up"), 0);
    char tmpl[] = "/tmp/ostrevane-resolved-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::string dnsmasq = "exec dnsmasq --no-daemon --no-resolv --no-hosts --bind-interfaces --pid-file= "
                          "--listen-address=" + std::string(kIspDns) + " --address=/" + kIspName + "/" + kIspAnswer +
                          " --log-queries --log-facility=" + (dir_ / "isp.log").string() + " 2>/dev/null";
    isp_dns_ = ::fork();
    if (isp_dns_ == 0) {
      ::execlp("nsenter", "nsenter", ("--net=" + isp_.path()).c_str(), "sh", "-c", dnsmasq.c_str(), nullptr);
      ::_exit(127);
    }
    // A missing program is a failure, not a skip: scripts/setup unpacks it.
    auto world = ResolvedWorld::Start(client_.path());
    ASSERT_TRUE(world) << world.error();
    world_ = std::move(*world);
    physical_ = std::atoi(client_.Output("ip -o link show dev vc").c_str());
    ASSERT_GT(physical_, 0);
    ASSERT_TRUE(world_->SetLinkDns(physical_, {kIspDns}));
    // The ISP's server answers through the stub once dnsmasq listens.
    ASSERT_EQ(world_->WaitForAnswer(kIspName), kIspAnswer) << world_->Resolvectl("status");
  }
  void TearDown() override {
    world_.reset();
    if (isp_dns_ > 0) {
      ::kill(isp_dns_, SIGTERM);
      ::waitpid(isp_dns_, nullptr, 0);
    }
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // How many queries for `name` the ISP's server has seen.
  int IspQueries(const std::string& name) {
    std::istringstream log(Slurp(dir_ / "isp.log"));
    int count = 0;
    for (std::string line; std::getline(log, line);) {
      if (line.find("query[A] " + name + " ") != std::string::npos) ++count;
    }
    return count;
  }

  // The adapter as the tunnel sets it up: up, an address, the routes to our DNS server and to
  // everything else, and a session that reads what the system sends into it.
  struct Tunnel {
    std::unique_ptr<tun::Adapter> adapter;
    std::unique_ptr<tun::Session> session;
    int index = 0;
  };
  static Tunnel MakeTunnel() {
    Tunnel t;
    auto adapter = tun::CreateAdapter();
    EXPECT_TRUE(adapter) << adapter.error().Message();
    if (!adapter) return t;
    t.adapter = std::move(*adapter);
    t.index = static_cast<int>(t.adapter->Luid());
    auto index = static_cast<std::uint32_t>(t.index);
    std::vector<netaddr::Prefix> address{*netaddr::Prefix::Parse("10.8.0.2/32")};
    EXPECT_TRUE(SetLinkUp(index));
    EXPECT_TRUE(ReplaceAddresses(index, address));
    for (const char* route : {"198.18.0.0/15", "0.0.0.0/1", "128.0.0.0/1"}) EXPECT_TRUE(AddRoute(index, *netaddr::Prefix::Parse(route)));
    auto session = t.adapter->StartSession(tun::kRingCapacity);
    EXPECT_TRUE(session);
    if (session) t.session = std::move(*session);
    return t;
  }

  // Waits for a DNS query for `name` to 198.18.0.1 on the session (bounded against a hang).
  static bool QueryArrives(tun::Session& session, const std::string& name) {
    std::vector<std::byte> buf(65535);
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto n = session.Receive(buf);
      if (!n) {
        pollfd p{.fd = session.ReadWaitFd(), .events = POLLIN};
        ::poll(&p, 1, 200);
        continue;
      }
      const auto* b = reinterpret_cast<const unsigned char*>(buf.data());
      std::size_t ihl = (b[0] & 0x0f) * 4u;
      if (*n < ihl + 8 + 12 || (b[0] >> 4) != 4 || b[9] != IPPROTO_UDP) continue;
      if (std::memcmp(b + 16, "\xc6\x12\x00\x01", 4) != 0 || ((b[ihl + 2] << 8) | b[ihl + 3]) != 53) continue;
      // The first label of the question.
      std::string wire(reinterpret_cast<const char*>(b + ihl + 8 + 12), *n - ihl - 8 - 12);
      std::string first = name.substr(0, name.find('.'));
      if (wire.size() > first.size() && wire[0] == static_cast<char>(first.size()) && wire.compare(1, first.size(), first) == 0) {
        return true;
      }
    }
    return false;
  }

  // Waits until the watcher has seen n calls (bounded against a hang).
  bool WaitCalls(std::size_t n) {
    for (int i = 0; i < 300 && world_->LinkCalls().size() < n; ++i) std::this_thread::sleep_for(20ms);
    return world_->LinkCalls().size() >= n;
  }


  ostrevane::testing::TestNetns client_{"rc"};
  ostrevane::testing::TestNetns isp_{"ri"};
  fs::path dir_;
  pid_t isp_dns_ = -1;
  std::unique_ptr<ResolvedWorld> world_;
  int physical_ = 0;
};

TEST_F(ResolvedDnsTest, TheAdapterTakesEveryNameWhileSetAndGivesThemBackWhenCleared) {
  std::printf("resolved: %s\n", world_->Version().c_str());
  ASSERT_TRUE(world_->WatchLinkCalls());
  int index = 0;
  world_->Within([&] {
    Tunnel tunnel = MakeTunnel();
    ASSERT_TRUE(tunnel.session);
    index = tunnel.index;
    auto dns = NewInterfaceDns(kWorldDns);
    ASSERT_TRUE(dns->SetDnsServers(tunnel.index, std::span(&kOurs, 1)));
    EXPECT_EQ(world_->Link(tunnel.index), kConnected);
    EXPECT_EQ(world_->Resolvectl("domain Ostrevane"), "Link " + std::to_string(tunnel.index) + " (Ostrevane): ~.\n");
    // resolved was asked, not the file: the world's resolv.conf still names the stub.
    world_->Within([] { EXPECT_EQ(Slurp("/etc/resolv.conf").find("198.18.0.1"), std::string::npos); });

    // An ordinary program's lookup through the stub goes into the adapter, never to the ISP.
    int before = IspQueries(kIspName);
    std::jthread lookup([&] { (void)world_->LookupThroughStub(kIspName, 3s); });
    EXPECT_TRUE(QueryArrives(*tunnel.session, kIspName));
    lookup = {};
    EXPECT_EQ(IspQueries(kIspName), before);
    // The physical link keeps its own servers.
    EXPECT_EQ(world_->Link(physical_).dns, std::vector<std::string>{kIspDns});

    // Setting again (a reconnection on the same adapter) changes nothing.
    ASSERT_TRUE(dns->SetDnsServers(tunnel.index, std::span(&kOurs, 1)));
    EXPECT_EQ(world_->Link(tunnel.index), kConnected);

    ASSERT_TRUE(dns->SetDnsServers(tunnel.index, {}));
    ResolvedLink cleared = world_->Link(tunnel.index);
    EXPECT_TRUE(cleared.dns.empty() && cleared.domains.empty()) << world_->Resolvectl("status");
    EXPECT_EQ(world_->LookupThroughStub(kIspName), kIspAnswer);
  });
  const std::string link = " " + std::to_string(index);
  std::vector<std::string> set = {"SetLinkDNS" + link, "SetLinkDomains" + link, "SetLinkDefaultRoute" + link};
  std::vector<std::string> expected = set;
  expected.insert(expected.end(), set.begin(), set.end());
  expected.push_back("RevertLink" + link);
  EXPECT_TRUE(WaitCalls(expected.size()));
  EXPECT_EQ(world_->LinkCalls(), expected);
}

TEST_F(ResolvedDnsTest, NothingOfOursOutlivesTheAdapter) {
  int index = 0;
  world_->Within([&] {
    Tunnel tunnel = MakeTunnel();
    ASSERT_TRUE(tunnel.session);
    index = tunnel.index;
    ASSERT_TRUE(NewInterfaceDns(kWorldDns)->SetDnsServers(index, std::span(&kOurs, 1)));
    ASSERT_EQ(world_->Link(index), kConnected);
    // The worker dies here: its adapter goes with it and nothing clears the servers.
  });
  ASSERT_GT(index, 0);
  EXPECT_TRUE(world_->WaitForgotten(index)) << world_->Resolvectl("status");
  EXPECT_EQ(world_->LookupThroughStub(kIspName), kIspAnswer);
  // The next worker's clean-up finds the link gone: clearing it fails harmlessly.
  world_->Within([&] { (void)NewInterfaceDns(kWorldDns)->SetDnsServers(index, {}); });
  EXPECT_TRUE(world_->Running());
}

TEST_F(ResolvedDnsTest, ThePhysicalLinksServersAreReadNeverOurs) {
  world_->Within([&] {
    Tunnel tunnel = MakeTunnel();
    ASSERT_TRUE(tunnel.session);
    ASSERT_TRUE(NewInterfaceDns(kWorldDns)->SetDnsServers(tunnel.index, std::span(&kOurs, 1)));
    auto links = ReadLinks();
    ASSERT_TRUE(links);
    std::vector<LinkInfo> physical;
    for (const LinkInfo& link : *links) {
      if (link.name == "vc") physical.push_back(link);
    }
    ASSERT_EQ(physical.size(), 1u);
    auto servers = ReadDnsServers(physical, {.network_manager = false});
    ASSERT_TRUE(servers.contains(physical[0].index));
    std::vector<std::string> texts;
    for (const auto& server : servers[physical[0].index]) texts.push_back(server.ToString());
    EXPECT_EQ(texts, std::vector<std::string>{kIspDns});
  });
}

}  // namespace
}  // namespace ostrevane::platform::netconfig
