/*
 * Checks AddRoute and FlushRoutes on a tun device wt0, with a veth pair (other, other2) in the
 * same test namespace that carries foreign routes. These catch clashes on the same prefix and
 * metric, and confirm a flush touches no other interface.
 */
#include "platform/netconfig/write_routes.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <unistd.h>

#include "platform/netconfig/write_interface.h"
#include "platform/tun/netns_testing.h"

namespace ostrevane::platform::netconfig {
namespace {

using ostrevane::testing::TestNetns;

netaddr::Prefix P(const char* text) { return *netaddr::Prefix::Parse(text); }

class WriteRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ASSERT_TRUE(ns_.ok());
    // The veth pair has to be up so that routes through other can be added.
    ASSERT_EQ(ns_.Run("ip tuntap add mode tun name wt0 && ip link set wt0 up"
                      " && ip link add other type veth peer name other2 && ip link set other up && ip link set other2 up"), 0);
    index_ = ns_.Within([] { return ::if_nametoindex("wt0"); });
    ASSERT_GT(index_, 0u);
  }
  Status Add(const char* prefix) {
    return ns_.Within([&] { return AddRoute(index_, P(prefix)); });
  }

  TestNetns ns_{"wr"};
  std::uint32_t index_ = 0;
};

TEST_F(WriteRoutesTest, OwnRouteTwiceIsFineAndHostBitsAreCleared) {
  ASSERT_TRUE(Add("10.1.2.3/8"));
  ASSERT_TRUE(Add("10.1.2.3/8"));
  EXPECT_EQ(ns_.Output("ip route show dev wt0").find("10.0.0.0/8 proto static scope link"), 0u);
  ASSERT_TRUE(Add("8000::/1"));
  ASSERT_TRUE(Add("8000::/1"));
  EXPECT_NE(ns_.Output("ip -6 route show dev wt0").find("8000::/1 proto static metric 1"), std::string::npos);
}

TEST_F(WriteRoutesTest, ForeignRouteWithTheSameKeyIsAFailure) {
  // Both routes use the metrics AddRoute uses, 0 for IPv4 and 1 for IPv6, so the keys match
  // exactly.
  ASSERT_EQ(ns_.Run("ip route add 0.0.0.0/1 dev other metric 0 && ip -6 route add ::/1 dev other metric 1"), 0);
  for (const char* prefix : {"0.0.0.0/1", "::/1"}) {
    auto status = Add(prefix);
    ASSERT_FALSE(status) << prefix;
    EXPECT_EQ(status.error().errnum(), EEXIST);
    EXPECT_EQ(status.error().text(), "route exists on another interface");
  }
  EXPECT_EQ(ns_.Output("ip route show dev wt0"), "");
}

TEST_F(WriteRoutesTest, FlushRemovesOnlyTheInterfaceRoutes) {
  ASSERT_EQ(ns_.Run("ip route add 192.0.2.0/24 dev other"), 0);
  ASSERT_TRUE(Add("0.0.0.0/1"));
  ASSERT_TRUE(Add("128.0.0.0/1"));
  ASSERT_TRUE(Add("::/1"));
  ASSERT_TRUE(ns_.Within([&] { return FlushRoutes(index_); }));
  EXPECT_EQ(ns_.Output("ip route show dev wt0"), "");
  // Kernel fe80 and multicast routes on wt0 remain after a flush and are filtered out.
  EXPECT_EQ(ns_.Output("ip -6 route show dev wt0 | grep -v ^fe80 | grep -v ^multicast"), "");
  EXPECT_NE(ns_.Output("ip route show dev other").find("192.0.2.0/24"), std::string::npos);
}

}  // namespace
}  // namespace ostrevane::platform::netconfig
