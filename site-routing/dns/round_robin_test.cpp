/*
 * Checks RoundRobinDialer's start order, its move past servers that fail and its error for an
 * empty list, using a dial function that records every target and refuses addresses in its dead
 * set.
 */
#include "site-routing/dns/round_robin.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <set>

namespace ostrevane::siterouting {
namespace {

netaddr::Addr A(const char* text) { return *netaddr::Addr::Parse(text); }

struct Recorder {
  std::vector<std::string> dialed;
  std::set<std::string> dead;
  DialFunc Func() {
    return [this](const ContextPtr&, Network, const netaddr::AddrPort& to) -> Result<UniqueFd> {
      dialed.push_back(to.ToString());
      if (dead.contains(to.addr().ToString())) return Fail("connection refused by " + to.addr().ToString());
      return UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    };
  }
};

TEST(RoundRobinDialerTest, SuccessiveDialsStartAtSuccessiveServers) {
  Recorder recorder;
  RoundRobinDialer dialer({A("192.0.2.1"), A("192.0.2.2"), A("2001:db8::3")}, recorder.Func(), "no servers");
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(dialer.Dial(Context::Background(), Network::kUdp).has_value());
  EXPECT_EQ(recorder.dialed,
            (std::vector<std::string>{"192.0.2.1:53", "192.0.2.2:53", "[2001:db8::3]:53", "192.0.2.1:53"}));
}

TEST(RoundRobinDialerTest, SkipsServersThatCannotBeDialed) {
  Recorder recorder;
  recorder.dead = {"192.0.2.1"};
  RoundRobinDialer dialer({A("192.0.2.1"), A("192.0.2.2")}, recorder.Func(), "no servers");
  ASSERT_TRUE(dialer.Dial(Context::Background(), Network::kTcp).has_value());
  EXPECT_EQ(recorder.dialed, (std::vector<std::string>{"192.0.2.1:53", "192.0.2.2:53"}));

  recorder.dead.insert("192.0.2.2");
  auto failed = dialer.Dial(Context::Background(), Network::kTcp);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "connection refused by 192.0.2.1");  // the last one tried
}

TEST(RoundRobinDialerTest, NoServers) {
  Recorder recorder;
  RoundRobinDialer dialer({}, recorder.Func(), "physical DNS unavailable");
  auto failed = dialer.Dial(Context::Background(), Network::kUdp);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "physical DNS unavailable");
  // An empty list fails before the dial function is ever called.
  EXPECT_TRUE(recorder.dialed.empty());
}

}  // namespace
}  // namespace ostrevane::siterouting
