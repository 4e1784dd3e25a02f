// The real OstrevaneNative (broker and elevated worker) on a client that resolves names through
// systemd-resolved, as most desktops do: the lab's client namespace runs a resolved of its own
// (Debian's, unpacked by scripts/setup) on a system bus of its own, with the ISP's DNS server set
// on the physical link as NetworkManager sets it, and the stub's address in /etc/resolv.conf. An
// ordinary program of the client asks the stub; the broker and the worker run in that world too.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/netconfig/testing/resolved_world.h"
#include "platform/process/testing/spawn_program.h"
#include "site-routing/cmd/ostrevane-native/broker_process_testing.h"
#include "tests/netlab/link_capture.h"
#include "tests/netlab/netlab.h"

namespace ostrevane::native {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using broker_testing::Broker;
using platform::netconfig::testing::ResolvedLink;
using platform::netconfig::testing::ResolvedWorld;
using testing::Lab;

// The lab's names: the ISP's server answers the excluded one with its own view, the internet's
// server (the tunnel's DNS) both.
constexpr const char* kTunnelName = "tunnel.example";
constexpr const char* kExcludedName = "excluded.example";
constexpr const char* kIspView = "10.200.1.10";
constexpr const char* kInternetView = "203.0.113.80";

const ResolvedLink kTunnelLink{.dns = {"198.18.0.1"}, .domains = {{".", true}}, .default_route = true};

// What the capture tags frames with.
enum Phase { kBefore, kConnected, kAfter };

bool Synthetic(const std::string& address) {
  auto parsed = netaddr::Addr::Parse(address);
  return parsed && netaddr::Prefix::Parse("198.18.0.0/15")->Contains(*parsed);
}

class ResolvedProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ASSERT_TRUE(lab_.ok()) << lab_.error();
    capture_ = std::make_unique<testing::LinkCapture>(lab_.isp(), std::vector<std::string>{"i0"});
    ASSERT_TRUE(capture_->ok());
    // A missing program is a failure, not a skip: scripts/setup unpacks it.
    auto world = ResolvedWorld::Start("/run/netns/" + lab_.client().name());
    ASSERT_TRUE(world) << world.error();
    world_ = std::move(*world);
    physical_ = LinkIndex(Lab::kPhysicalInterface);
    ASSERT_GT(physical_, 0);
    ASSERT_TRUE(world_->SetLinkDns(physical_, {Lab::kPhysicalDNS}));
    ASSERT_TRUE(world_->WatchLinkCalls());
    char tmpl[] = "/tmp/ostrevane-resolved-native-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    fs::create_directories(home_ / "data");
    ASSERT_EQ(world_->WaitForAnswer(kExcludedName), kIspView) << world_->Resolvectl("status");
  }
  void TearDown() override {
    capture_.reset();
    world_.reset();
    if (!home_.empty()) fs::remove_all(home_);
  }

  int LinkIndex(const std::string& name) {
    return std::atoi(testing::CommandOutput(lab_.client().Exec() + "ip -o link show dev " + name + " 2>/dev/null").c_str());
  }
  // The broker in the resolved world, with tmpfs over /var/lib (the per-machine folder); /run is
  // the world's own already.
  std::unique_ptr<Broker> StartBroker() {
    std::string script = "mount -t tmpfs tmpfs /var/lib && exec env XDG_DATA_HOME=" + (home_ / "data").string() +
                         " XDG_CONFIG_HOME=" + (home_ / "config").string() + " HOME=" + home_.string() +
                         " " OSTREVANE_NATIVE_BINARY " --stdio";
    auto command = world_->Command({"unshare", "-m", "--propagation", "private", "/bin/sh", "-c", script});
    command[0] = "/usr/bin/nsenter";
    return std::make_unique<Broker>(command);
  }
  json ConnectArgs(const std::string& requestId) {
    json payload = {{"settings", lab_.clientSettings()},
                    {"addresses", {Lab::kClientTunnelAddress}},
                    {"dnsServers", {Lab::kTunnelDNS}}};
    return {{"profileId", "p1"}, {"profileName", "Lab"}, {"protocol", "awg"},
            {"runtimeConfigPayload", payload.dump()}, {"isProbe", false}, {"requestId", requestId}};
  }
  // Connects; the adapter's index.
  int Connect(Broker& broker, const std::string& requestId) {
    auto connected = broker.Call("connect", ConnectArgs(requestId));
    EXPECT_EQ(connected.result["stage"], "connected")
        << connected.result.dump() << (connected.error ? " " + connected.error->code + ": " + connected.error->message : "");
    return LinkIndex("Ostrevane");
  }
  // Waits until the watcher has seen `call` (bounded against a hang).
  bool WaitCall(const std::string& call, std::size_t count) {
    for (int i = 0; i < 600; ++i) {
      auto calls = world_->LinkCalls();
      if (static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call)) >= count) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // Every DNS query the client sent on its physical link while connected, but the native
  // host's own lookups of the site-routed name.
  std::vector<std::string> ForeignDnsWhileConnected() {
    std::vector<std::string> out;
    for (const auto& frame : capture_->Frames()) {
      if (frame.phase != kConnected) continue;
      testing::FrameSummary f = testing::Summarize(frame.bytes);
      if (f.destinationPort == 53 && f.dnsName != kExcludedName) out.push_back(f.text);
    }
    return out;
  }

  Lab lab_;
  std::unique_ptr<testing::LinkCapture> capture_;
  std::unique_ptr<ResolvedWorld> world_;
  int physical_ = 0;
  fs::path home_;
};

TEST_F(ResolvedProcessTest, NamesGoThroughTheTunnelWhileConnectedAndBackToTheIspAfterwards) {
  std::printf("resolved: %s\n", world_->Version().c_str());
  auto broker = StartBroker();
  ASSERT_TRUE(broker->ok());
  int adapter = Connect(*broker, "r1");
  ASSERT_GT(adapter, 0);
  capture_->SetPhase(kConnected);
  EXPECT_EQ(world_->Link(adapter), kTunnelLink) << world_->Resolvectl("status");
  EXPECT_EQ(world_->Link(physical_).dns, std::vector<std::string>{Lab::kPhysicalDNS});
  // An ordinary program's lookups reach our DNS proxy through the stub and are answered there.
  EXPECT_EQ(world_->LookupThroughStub(kTunnelName), kInternetView);
  EXPECT_EQ(world_->LookupThroughStub(kExcludedName), kInternetView);

  // Site routing for the excluded name: the broker connects again over the live tunnel. The
  // adapter's DNS stays in place throughout: resolved is told nothing but the same settings.
  const std::string link = " " + std::to_string(adapter);
  ASSERT_TRUE(WaitCall("SetLinkDNS" + link, 1));
  auto saved = broker->Ask("ostrevane/site_routing", "saveSettings",
                           {{"enabled", true}, {"bypassRussianDomains", false}, {"excludedDomains", {kExcludedName}}});
  ASSERT_EQ(saved.result["reconnecting"], true) << saved.result.dump();
  EXPECT_TRUE(WaitCall("SetLinkDNS" + link, 2));
  std::string stage;
  for (int i = 0; i < 300 && stage != "connected"; ++i) {
    stage = broker->Call("status").result["stage"];
    if (stage != "connected") std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(stage, "connected");
  EXPECT_EQ(LinkIndex("Ostrevane"), adapter);
  EXPECT_EQ(world_->Link(adapter), kTunnelLink);
  std::string excluded = world_->LookupThroughStub(kExcludedName);
  EXPECT_TRUE(Synthetic(excluded)) << excluded;
  EXPECT_EQ(world_->LookupThroughStub(kTunnelName), kInternetView);
  auto calls = world_->LinkCalls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "RevertLink" + link), 0);

  auto disconnected = broker->Call("disconnect", json{{"requestId", "r1"}});
  EXPECT_EQ(disconnected.result["stage"], "disconnected");
  capture_->SetPhase(kAfter);
  EXPECT_TRUE(world_->WaitForgotten(adapter)) << world_->Resolvectl("status");
  EXPECT_EQ(world_->LookupThroughStub(kExcludedName), kIspView);
  EXPECT_EQ(broker->Finish(), 0);
  EXPECT_EQ(ForeignDnsWhileConnected(), std::vector<std::string>{});
}

TEST_F(ResolvedProcessTest, AKilledWorkerLeavesResolvedNothingAndTheNextOneConnects) {
  auto broker = StartBroker();
  ASSERT_TRUE(broker->ok());
  int adapter = Connect(*broker, "r1");
  ASSERT_GT(adapter, 0);
  ASSERT_EQ(world_->Link(adapter), kTunnelLink);
  pid_t worker = broker->Worker();
  ASSERT_GT(worker, 0);
  ASSERT_EQ(::kill(worker, SIGKILL), 0);
  // The adapter goes with the worker, and resolved forgets the link with it.
  EXPECT_TRUE(world_->WaitForgotten(adapter)) << world_->Resolvectl("status");
  EXPECT_EQ(world_->LookupThroughStub(kExcludedName), kIspView);

  // The next worker cleans up and connects; its disconnect leaves nothing either. The link may
  // go before the worker's end (its socket may close after the adapter): the connect follows
  // the end, as a user's would.
  ASSERT_TRUE(platform::process::testing::WaitEnded(worker, 10s));
  int again = Connect(*broker, "r2");
  ASSERT_GT(again, 0);
  EXPECT_EQ(world_->Link(again), kTunnelLink);
  EXPECT_EQ(world_->LookupThroughStub(kTunnelName), kInternetView);
  EXPECT_EQ(broker->Call("disconnect", json{{"requestId", "r2"}}).result["stage"], "disconnected");
  EXPECT_TRUE(world_->WaitForgotten(again));
  EXPECT_EQ(world_->LookupThroughStub(kExcludedName), kIspView);
  EXPECT_EQ(broker->Finish(), 0);
}

}  // namespace
}  // namespace ostrevane::native
