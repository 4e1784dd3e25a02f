// configureAdapter, installRoutes and the packet session on a real adapter in a namespace.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/tun/adapter.h"
#include "platform/tun/netns_testing.h"
#include "site-routing/internal/tunnel/adapter_config.h"
#include "site-routing/internal/tunnel/packet_session.h"

namespace ostrevane::tunnel {
namespace {

using ostrevane::testing::TestNetns;

// Dereferences the parse result unchecked, so every text passed here must be a valid prefix.
netaddr::Prefix P(const char* text) { return *netaddr::Prefix::Parse(text); }

// Records what the adapter's DNS was set to.
class RecordingDns final : public platform::netconfig::InterfaceDns {
 public:
  // Keeps only the last call: index and list are overwritten, never appended, and the call always
  // succeeds.
  Status SetDnsServers(std::uint32_t ifindex, std::span<const netaddr::Addr> servers) override {
    index = ifindex;
    this->servers.assign(servers.begin(), servers.end());
    return Ok();
  }
  std::uint32_t index = 0;
  std::vector<netaddr::Addr> servers;
};

class AdapterRootTest : public ::testing::Test {
 protected:
  // Creating a tun adapter needs root; the adapter is made inside the test namespace so each ip
  // command run through ns_ sees it and the host's interfaces are untouched.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ASSERT_TRUE(ns_.ok());
    auto adapter = ns_.Within([] { return platform::tun::CreateAdapter(); });
    ASSERT_TRUE(adapter) << adapter.error().Message();
    adapter_ = std::move(*adapter);
  }
  // Runs configureAdapter inside the namespace with the recording DNS seam, so a test can read
  // back both the kernel's state and what DNS was set to.
  Status Configure(std::vector<netaddr::Prefix> prefixes, int mtu) {
    return ns_.Within([&] { return configureAdapter(adapter_->Luid(), prefixes, mtu, dns_); });
  }
  Status Routes(std::vector<netaddr::Prefix> prefixes) {
    return ns_.Within([&] { return installRoutes(adapter_->Luid(), prefixes); });
  }

  TestNetns ns_{"ad"};
  std::unique_ptr<platform::tun::Adapter> adapter_;
  RecordingDns dns_;
};

// The pipeline keeps the address column, drops link-local fe80 addresses and sorts, so the text
// lists exactly the IPv4 address and the IPv6 address added beside it. The DNS seam receives the
// adapter's Luid as its index and one server.
TEST_F(AdapterRootTest, Ipv4OnlyAddressesGetTheExtraIpv6Address) {
  auto configured = Configure({P("10.8.0.2/32")}, 1420);
  ASSERT_TRUE(configured) << configured.error().Message();
  std::string addresses = ns_.Output("ip -o addr show dev Ostrevane | awk '{print \\$4}' | grep -v ^fe80 | sort");
  EXPECT_EQ(addresses, "10.8.0.2/32\nfd7a:115c:a1e0:ffff::1/128\n");
  EXPECT_NE(ns_.Output("ip link show dev Ostrevane").find("mtu 1420"), std::string::npos);
  EXPECT_EQ(dns_.index, adapter_->Luid());
  ASSERT_EQ(dns_.servers.size(), 1u);
  EXPECT_EQ(dns_.servers[0].ToString(), "198.18.0.1");
}

TEST_F(AdapterRootTest, Mtu1200Gives1200ForIpv4And1280ForIpv6) {
  ASSERT_TRUE(Configure({P("10.8.0.2/32"), P("fd00:8::2/128")}, 1200));
  ASSERT_TRUE(Routes({P("0.0.0.0/0")}));
  EXPECT_NE(ns_.Output("ip link show dev Ostrevane").find("mtu 1280"), std::string::npos);
  for (const char* route : {"0.0.0.0/1", "128.0.0.0/1", "198.18.0.0/15"}) {
    EXPECT_NE(ns_.Output(std::string("ip route show ") + route).find("mtu lock 1200"), std::string::npos) << route;
  }
  EXPECT_EQ(ns_.Output("ip -6 route show ::/1").find("mtu"), std::string::npos);
}

TEST_F(AdapterRootTest, RoutesInstallTwiceButNotOverAForeignRoute) {
  ASSERT_TRUE(Configure({P("10.8.0.2/32")}, 1420));
  ASSERT_TRUE(Routes({P("10.1.2.3/8"), P("0.0.0.0/0")}));
  ASSERT_TRUE(Routes({P("10.1.2.3/8"), P("0.0.0.0/0")}));
  std::string v4 = ns_.Output("ip route show dev Ostrevane | awk '{print \\$1}' | sort");
  EXPECT_EQ(v4, "0.0.0.0/1\n10.0.0.0/8\n128.0.0.0/1\n198.18.0.0/15\n");
  std::string v6 = ns_.Output("ip -6 route show dev Ostrevane | awk '{print \\$1}' | grep -v ^fe80 | grep -v ^multicast | sort");
  EXPECT_EQ(v6, "8000::/1\n::/1\nfd7a:115c:a1e0::/96\nfd7a:115c:a1e0:ffff::1\n");

  ASSERT_EQ(ns_.Run("ip link add other type veth peer name other2 && ip link set other up && ip link set other2 up"
                    " && ip route del 0.0.0.0/1 dev Ostrevane && ip route add 0.0.0.0/1 dev other metric 0"), 0);
  auto foreign = Routes({P("0.0.0.0/0")});
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().text(), "route exists on another interface");
}

// With IPv6 off in the namespace, the IPv6 prefix is left out instead of failing the call, and the
// link keeps 1200 since no IPv6 minimum applies.
TEST_F(AdapterRootTest, Ipv6DisabledLeavesOutIpv6AddressesAndRoutes) {
  ASSERT_EQ(ns_.Run("sysctl -qw net.ipv6.conf.all.disable_ipv6=1"), 0);
  ASSERT_TRUE(Configure({P("10.8.0.2/32"), P("fd00:8::2/128")}, 1200));
  ASSERT_TRUE(Routes({P("0.0.0.0/0"), P("::/0")}));
  EXPECT_EQ(ns_.Output("ip -o addr show dev Ostrevane | awk '{print \\$4}'"), "10.8.0.2/32\n");
  EXPECT_EQ(ns_.Output("ip -6 route show dev Ostrevane"), "");
  EXPECT_NE(ns_.Output("ip link show dev Ostrevane").find("mtu 1200"), std::string::npos);
  EXPECT_NE(ns_.Output("ip route show dev Ostrevane").find("0.0.0.0/1"), std::string::npos);
}

// Close may run before or after Read blocks; either way Read returns end of input, the interface
// outlives the session, and a second session starts on it.
TEST_F(AdapterRootTest, BlockedReadEndsOnCloseAndTheInterfaceSurvives) {
  auto session = PacketSession::Start(*adapter_);
  ASSERT_TRUE(session);
  Result<std::size_t> result;
  std::jthread reader([&] {
    std::vector<std::uint8_t> buf(65535);
    result = (*session)->Read(buf);
  });
  (*session)->Close();
  reader.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(ErrorKind::kEndOfInput));
  EXPECT_EQ(ns_.Run("ip link show dev Ostrevane >/dev/null"), 0);
  // A new session works on the same interface (a reconnection).
  auto next = PacketSession::Start(*adapter_);
  ASSERT_TRUE(next);
}

}  // namespace
}  // namespace ostrevane::tunnel
