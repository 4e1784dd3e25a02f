// The real OstrevaneNative, driven over its frames as the shell drives it, connects a tunnel in a
// namespace internet: the broker starts its own elevated worker (directly: the test runs as root),
// which brings up the adapter, routes, DNS, firewall and engine against the lab's tunnel peer.
//
// Each broker runs in the lab's client namespace and in a private mount namespace of its own,
// with tmpfs over /run and /var/lib (lock, socket, per-machine folder) and a copy over
// /etc/resolv.conf, so nothing of the machine is touched.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "site-routing/cmd/ostrevane-native/broker_process_testing.h"
#include "tests/netlab/netlab.h"

namespace ostrevane::native {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using broker_testing::Broker;

bool Alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// The worker's own-process group is a cgroup leaf named after it.
bool CgroupLeafLeft(pid_t worker) {
  std::string command = "find /sys/fs/cgroup -name ostrevane-native-" + std::to_string(worker) + " 2>/dev/null";
  return !ostrevane::testing::CommandOutput(command).empty();
}

class ConnectProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ASSERT_TRUE(lab_.ok()) << lab_.error();
    char tmpl[] = "/tmp/ostrevane-connect-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    for (const char* name : {"a", "b"}) {
      fs::create_directories(home_ / name / "data");
      std::ofstream(home_ / name / "resolv.conf") << "nameserver " << testing::Lab::kPhysicalDNS << "\n";
    }
  }
  void TearDown() override {
    if (!home_.empty()) fs::remove_all(home_);
  }

  json ConnectArgs(const std::string& requestId) {
    json payload = {{"settings", lab_.clientSettings()},
                    {"addresses", {testing::Lab::kClientTunnelAddress}},
                    {"dnsServers", {testing::Lab::kTunnelDNS}}};
    return {{"profileId", "p1"}, {"profileName", "Lab"}, {"protocol", "awg"},
            {"runtimeConfigPayload", payload.dump()}, {"isProbe", false}, {"requestId", requestId}};
  }
  std::string InClient(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen((lab_.client().Exec() + command).c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
      ::pclose(pipe);
    }
    return out;
  }
  // What the internet's web host saw as the caller: through the tunnel, the peer's NAT address.
  std::string Fetch() {
    std::string seen;
    lab_.client().Run([&] { seen = testing::FetchFrom("203.0.113.80", 80); });
    return seen;
  }
  void ExpectNothingLeft() {
    EXPECT_EQ(InClient("ip link show dev Ostrevane 2>/dev/null"), "");
    EXPECT_EQ(InClient("nft list table inet ostrevane 2>/dev/null"), "");
    EXPECT_EQ(InClient("ip route show table main | grep -v ' dev c0 ' | grep -v '^default'"), "");
  }

  testing::Lab lab_;
  fs::path home_;
};

TEST_F(ConnectProcessTest, ConnectsCarriesTrafficSurvivesANetworkChangeAndLeavesNothing) {
  Broker broker(lab_.client().name(), home_ / "a");
  ASSERT_TRUE(broker.ok());
  auto connected = broker.Call("connect", ConnectArgs("r1"));
  ASSERT_FALSE(connected.error) << connected.error->code << " " << connected.error->message;
  ASSERT_EQ(connected.result["stage"], "connected") << connected.result.dump();
  EXPECT_GT(connected.result["lastHandshakeAtMillis"].get<std::int64_t>(), 0);
  // Traffic of an ordinary program of the client goes through the tunnel: the counters move.
  auto before = broker.Call("status").result;
  EXPECT_EQ(Fetch(), "10.201.0.1");
  auto after = broker.Call("status").result;
  EXPECT_GT(after["rxBytes"].get<std::uint64_t>(), before["rxBytes"].get<std::uint64_t>());
  EXPECT_GT(after["txBytes"].get<std::uint64_t>(), before["txBytes"].get<std::uint64_t>());

  // A second broker of another user shares the machine: it finds the tunnel taken.
  {
    Broker second(lab_.client().name(), home_ / "b", broker.pid());
    ASSERT_TRUE(second.ok());
    auto refused = second.Call("connect", ConnectArgs("s1"));
    EXPECT_EQ(refused.result["stage"], "error");
    EXPECT_EQ(refused.result["detail"], "Другое подключение Ostrevane уже запущено");
    EXPECT_EQ(second.Finish(), 0);
  }
  EXPECT_EQ(broker.Call("status").result["stage"], "connected");

  // The physical network goes away and comes back: the engine is rebuilt.
  ASSERT_EQ(std::system((lab_.client().Exec() + "ip route del default").c_str()), 0);
  bool reconnecting = false;
  for (int i = 0; i < 100 && !reconnecting; ++i) {
    auto seen = broker.Call("status").result;
    reconnecting = seen["stage"] == "connecting" && seen["detail"] == "Восстанавливаем соединение";
    if (!reconnecting) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(reconnecting);
  ASSERT_EQ(std::system((lab_.client().Exec() + "ip route add default via 10.200.0.1").c_str()), 0);
  std::string stage;
  for (int i = 0; i < 200 && stage != "connected"; ++i) {
    stage = broker.Call("status").result["stage"];
    if (stage != "connected") std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(stage, "connected");
  EXPECT_EQ(Fetch(), "10.201.0.1");

  auto disconnected = broker.Call("disconnect", json{{"requestId", "r1"}});
  EXPECT_EQ(disconnected.result["stage"], "disconnected");
  ExpectNothingLeft();
  EXPECT_NE(Fetch(), "");  // the machine is reachable again without the tunnel
  pid_t worker = broker.Worker();
  EXPECT_EQ(broker.Finish(), 0);
  for (int i = 0; i < 100 && Alive(worker); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(Alive(worker));
  EXPECT_FALSE(CgroupLeafLeft(worker));
}

TEST_F(ConnectProcessTest, KillingTheBrokerTearsTheTunnelDown) {
  Broker broker(lab_.client().name(), home_ / "a");
  ASSERT_TRUE(broker.ok());
  auto connected = broker.Call("connect", ConnectArgs("r1"));
  ASSERT_EQ(connected.result["stage"], "connected") << connected.result.dump();
  pid_t worker = broker.Worker();
  ASSERT_TRUE(Alive(worker));
  broker.Kill();
  for (int i = 0; i < 100 && Alive(worker); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(Alive(worker));
  ExpectNothingLeft();
  EXPECT_FALSE(CgroupLeafLeft(worker));
}

}  // namespace
}  // namespace ostrevane::native
