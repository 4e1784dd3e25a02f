/*
 * Runs the interface writers against a tun device named wt0, created fresh in a private test
 * network namespace, and checks the result through the ip tool's text output. Every writer call is
 * wrapped in In so that it runs inside that namespace, where the ifindex is valid. The MTU tests
 * call SetInterfaceMtu before ReplaceAddresses and AddRoute, because the locked IPv4 MTU only
 * reaches routes added after it.
 */
#include "platform/netconfig/write_interface.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/netconfig/write_routes.h"
#include "platform/tun/netns_testing.h"

namespace ostrevane::platform::netconfig {
namespace {

using ostrevane::testing::TestNetns;

netaddr::Prefix P(const char* text) { return *netaddr::Prefix::Parse(text); }

class WriteInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ASSERT_TRUE(ns_.ok());
    ASSERT_EQ(ns_.Run("ip tuntap add mode tun name wt0"), 0);
    // The index is looked up inside the namespace; outside it the name wt0 would not resolve, or
    // would resolve to some other device.
    index_ = ns_.Within([] { return ::if_nametoindex("wt0"); });
    ASSERT_GT(index_, 0u);
  }
  template <typename F>
  auto In(F&& fn) { return ns_.Within(std::forward<F>(fn)); }
  // Kernel link-local fe80 addresses are filtered out, and the list is sorted, so the expected
  // strings depend only on what ReplaceAddresses set.
  std::string Addresses() { return ns_.Output("ip -o addr show dev wt0 | awk '{print \\$4}' | grep -v ^fe80 | sort"); }

  TestNetns ns_{"wi"};
  std::uint32_t index_ = 0;
};

TEST_F(WriteInterfaceTest, ReplacesTheAddressSet) {
  ASSERT_TRUE(In([&] { return SetLinkUp(index_); }));
  std::vector first{P("10.8.0.2/32"), P("fd7a:115c:a1e0:ffff::1/128")};
  auto set = In([&] { return ReplaceAddresses(index_, first); });
  ASSERT_TRUE(set) << set.error().Message();
  EXPECT_EQ(Addresses(), "10.8.0.2/32\nfd7a:115c:a1e0:ffff::1/128\n");
  // A count of zero tentative IPv6 addresses shows the address was added without duplicate-address
  // detection.
  EXPECT_EQ(ns_.Output("ip -6 -o addr show dev wt0 | grep -c tentative"), "0\n");

  // Replacing keeps what stays, drops the rest and adds the IPv4 prefix route itself.
  std::vector second{P("10.9.0.5/24"), P("fd7a:115c:a1e0:ffff::1/128")};
  ASSERT_TRUE(In([&] { return ReplaceAddresses(index_, second); }));
  EXPECT_EQ(Addresses(), "10.9.0.5/24\nfd7a:115c:a1e0:ffff::1/128\n");
  EXPECT_NE(ns_.Output("ip route show dev wt0").find("10.9.0.0/24"), std::string::npos);

  ASSERT_TRUE(In([&] { return FlushAddresses(index_); }));
  EXPECT_EQ(ns_.Output("ip -o addr show dev wt0"), "");
}

TEST_F(WriteInterfaceTest, SmallMtuIsKeptForIpv4AndRaisedForIpv6) {
  // An IPv6 MTU of 1200 is below the 1280 minimum, so the link is expected at 1280 and the IPv4
  // value 1200 is locked on the IPv4 routes instead.
  ASSERT_TRUE(In([&] { return SetInterfaceMtu(index_, 1200, 1200); }));
  ASSERT_TRUE(In([&] { return SetLinkUp(index_); }));
  std::vector addresses{P("10.9.0.5/24"), P("fd7a:115c:a1e0:ffff::1/128")};
  ASSERT_TRUE(In([&] { return ReplaceAddresses(index_, addresses); }));
  ASSERT_TRUE(In([&] { return AddRoute(index_, P("10.1.2.3/16")); }));
  ASSERT_TRUE(In([&] { return AddRoute(index_, P("::/1")); }));

  EXPECT_NE(ns_.Output("ip link show dev wt0").find("mtu 1280"), std::string::npos);
  EXPECT_NE(ns_.Output("ip route show 10.1.0.0/16").find("mtu lock 1200"), std::string::npos);
  // The prefix route added by ReplaceAddresses also carries the lock, not just routes from
  // AddRoute.
  EXPECT_NE(ns_.Output("ip route show 10.9.0.0/24").find("mtu lock 1200"), std::string::npos);
  EXPECT_NE(ns_.Output("ip route get 10.1.2.3").find("dev wt0"), std::string::npos);
  // IPv6 routes carry no MTU; they use the link's 1280.
  EXPECT_EQ(ns_.Output("ip -6 route show ::/1").find("mtu"), std::string::npos);
  EXPECT_NE(ns_.Output("ip -6 route get 2001:db8::1").find("dev wt0"), std::string::npos);
}

TEST_F(WriteInterfaceTest, LargeMtuIsTheLinkMtu) {
  ASSERT_TRUE(In([&] { return SetInterfaceMtu(index_, 1420, 1420); }));
  ASSERT_TRUE(In([&] { return SetLinkUp(index_); }));
  ASSERT_TRUE(In([&] { return AddRoute(index_, P("10.1.0.0/16")); }));
  EXPECT_NE(ns_.Output("ip link show dev wt0").find("mtu 1420"), std::string::npos);
  // With an IPv4 MTU equal to the link MTU, no route needs a lock.
  EXPECT_EQ(ns_.Output("ip route show 10.1.0.0/16").find("mtu"), std::string::npos);
}

TEST_F(WriteInterfaceTest, TurnsDuplicateAddressDetectionOff) {
  ASSERT_TRUE(In([&] { return DisableDuplicateAddressDetection(index_); }));
  for (const char* key : {"accept_dad", "dad_transmits", "accept_ra"}) {
    EXPECT_EQ(ns_.Output(std::string("cat /proc/sys/net/ipv6/conf/wt0/") + key), "0\n") << key;
  }
}

}  // namespace
}  // namespace ostrevane::platform::netconfig
