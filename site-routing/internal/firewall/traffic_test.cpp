// The filter set against a real kernel: a client namespace with the adapter and a veth link to a
// test host namespace. Probes run in child processes, either inside the worker's own-process
// cgroup (as the native host's sockets are) or moved out of it (any other program).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>

#include "platform/tun/adapter.h"
#include "site-routing/internal/firewall/firewall.h"
#include "site-routing/internal/firewall/traffic_testing.h"

namespace ostrevane::firewall {
namespace {

using namespace testing;
namespace tun = platform::tun;

class FirewallTrafficTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ASSERT_TRUE(client_.ok() && host_.ok());
    outside_ = Cgroup2Dir();
    ASSERT_TRUE(LinkClientToHost(client_, host_));
    auto adapter = client_.Within([] { return tun::CreateAdapter(); });
    ASSERT_TRUE(adapter) << adapter.error().Message();
    adapter_ = std::move(*adapter);
    ASSERT_EQ(client_.Run("ip addr add 10.62.0.2/32 dev Ostrevane && ip link set Ostrevane up"
                          " && ip route add 198.18.0.0/15 dev Ostrevane && ip route add 10.63.0.0/24 dev Ostrevane"), 0);
    auto session = adapter_->StartSession(tun::kRingCapacity);
    ASSERT_TRUE(session);
    session_ = std::move(*session);
  }

  int ProbeFrom(bool inside, const Probe& probe) { return testing::ProbeFrom(client_, outside_, inside, probe); }

  // True when an IPv4 packet of `protocol` to `dst`:`port` came out of the adapter.
  bool SeenOnAdapter(const char* dst, int protocol, std::uint16_t port) {
    std::array<std::byte, 2048> buf;
    pollfd p{.fd = session_->ReadWaitFd(), .events = POLLIN};
    while (::poll(&p, 1, 2000) == 1) {
      auto n = session_->Receive(buf);
      if (n && IsIpv4To(reinterpret_cast<unsigned char*>(buf.data()), *n, dst, protocol, port)) return true;
    }
    return false;
  }

  Status Enable(Firewall& firewall) {
    std::vector<netaddr::Addr> dns{netaddr::Addr::V4(198, 18, 0, 1)};
    return client_.Within([&] { return firewall.EnableFirewall(adapter_->Luid(), false, dns); });
  }
  bool TablePresent() { return client_.Run("nft list table inet ostrevane >/dev/null 2>&1") == 0; }

  TestNetns client_{"fwc"};
  TestNetns host_{"fwh"};
  std::string outside_;
  std::unique_ptr<tun::Adapter> adapter_;
  std::unique_ptr<tun::Session> session_;
};

const Probe kTunnelTcp{"10.63.0.9", 80, true, false};

TEST_F(FirewallTrafficTest, HoldsOtherProgramsToTheTunnelAndLetsItsOwnThrough) {
  Responder host_dns(host_, "10.61.0.2", 53), host_dns6(host_, "fd00:61::2", 53), host_tcp(host_, "10.61.0.2", 8080);
  Responder stub(client_, "127.0.0.53", 53);
  ASSERT_EQ(ProbeFrom(false, kHostTcp), kReached) << "the network works before the firewall";

  auto firewall = Firewall::NewSystem();
  auto enabled = Enable(*firewall);
  ASSERT_TRUE(enabled) << enabled.error().Message();

  // Any other program.
  EXPECT_EQ(ProbeFrom(false, kHostDns), kRefused);
  EXPECT_EQ(ProbeFrom(false, kHostDns6), kRefused);
  EXPECT_EQ(ProbeFrom(false, kHostDnsTcp), kNoAnswer);
  EXPECT_EQ(ProbeFrom(false, kHostTcp), kNoAnswer);
  EXPECT_EQ(ProbeFrom(false, kLoopbackDns), kReached);
  EXPECT_EQ(ProbeFrom(false, kTunnelDns), kReached);
  EXPECT_TRUE(SeenOnAdapter("198.18.0.1", IPPROTO_UDP, 53));
  EXPECT_EQ(ProbeFrom(false, kTunnelTcp), kReached);
  EXPECT_TRUE(SeenOnAdapter("10.63.0.9", IPPROTO_TCP, 80));

  // The native host's own processes.
  EXPECT_EQ(ProbeFrom(true, kHostDns), kReached);
  EXPECT_EQ(ProbeFrom(true, kHostDns6), kReached);
  EXPECT_EQ(ProbeFrom(true, kHostTcp), kReached);

  firewall->CloseSession();
  EXPECT_FALSE(TablePresent());
  EXPECT_EQ(ProbeFrom(false, kHostDns), kReached);
}

TEST_F(FirewallTrafficTest, SecondEnableLeavesTheTableAsItWas) {
  auto firewall = Firewall::NewSystem();
  ASSERT_TRUE(Enable(*firewall));
  std::string before = client_.Output("nft list table inet ostrevane");
  EXPECT_FALSE(client_.Within([&] { return firewall->EnableFirewall(adapter_->Luid(), true, {}); }));
  ASSERT_TRUE(firewall->SetClientUser("1000", ::getpid()));
  EXPECT_FALSE(firewall->SetClientUser("1001", ::getpid()));
  EXPECT_EQ(client_.Output("nft list table inet ostrevane"), before);
  EXPECT_NE(before.find("Permit DNS outbound on loopback (IPv4)"), std::string::npos);
}

TEST_F(FirewallTrafficTest, TableGoesWithAKilledHolder) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = ::fork();
  if (holder == 0) {
    auto firewall = Firewall::NewSystem();
    char ok = Enable(*firewall) ? '1' : '0';
    (void)!::write(ready[1], &ok, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(ok, '1');
  EXPECT_TRUE(TablePresent());
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_FALSE(TablePresent());
  std::filesystem::remove(Cgroup2Dir() + "/ostrevane-native-" + std::to_string(holder));
}

}  // namespace
}  // namespace ostrevane::firewall
