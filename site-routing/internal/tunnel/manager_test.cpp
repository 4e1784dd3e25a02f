/*
 * Drives Manager against the fake system of FakeWorld, which records each system call as an event,
 * fails the steps named in failing, can hold probes until ReleaseProbes, and is expected to be
 * Clean after every teardown. Tests check the statuses that Connect, Disconnect and Status return,
 * the order of teardown events, that no copy of the key is freed unwiped, and how concurrent
 * requests resolve by claim order, observed through Claims and WaitProbing. Each test gets its own
 * state folder and a manager with short watch and retry intervals.
 */
#include "site-routing/internal/tunnel/manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/base/freed_secret_watch.h"
#include "platform/base/wipe.h"
#include "site-routing/internal/tunnel/manager_testing.h"

namespace ostrevane::tunnel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeWorld;

// Every connect here is expected to accept this payload: settings text and one address with its
// prefix length.
constexpr const char* kPayload =
    R"({"settings":"private_key=aa\npublic_key=bb\nendpoint=192.0.2.1:51820\n","addresses":["10.8.0.2/32"]})";

ConnectArgs Args(std::string requestId, std::string profileId = "p1") {
  return {.profileId = std::move(profileId), .runtimeConfigPayload = kPayload, .requestId = std::move(requestId)};
}

// Counts from the end: in {a, b, a}, searching a finds rbegin, and rend - rbegin - 1 gives 2; an
// absent event gives -1.
std::ptrdiff_t IndexOf(const std::vector<std::string>& events, const std::string& event) {
  // The last time: a connect's first teardown clears what an earlier one may have left.
  auto it = std::find(events.rbegin(), events.rend(), event);
  return it == events.rend() ? -1 : events.rend() - it - 1;
}

// Waits up to 5 s for the status to reach a stage and detail.
bool WaitFor(Manager& manager, std::string_view stage, std::string_view detail) {
  // 2500 polls 2 ms apart make the 5 s limit.
  for (int i = 0; i < 2500; ++i) {
    auto status = manager.Status();
    if (status.stage == stage && status.detail == detail) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

// Waits up to 5 s until `n` calls have claimed the connection.
bool WaitForClaims(const Manager& manager, std::uint64_t n) {
  for (int i = 0; i < 2500 && manager.Claims() < n; ++i) std::this_thread::sleep_for(2ms);
  return manager.Claims() >= n;
}

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep marker files of parallel runs and other tests apart.
    state_ = fs::temp_directory_path() / ("ostrevane-manager-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(state_);
    fs::create_directories(state_);
  }
  void TearDown() override {
    // The manager goes first so its Close tears everything down before the folder is removed.
    manager_.reset();
    fs::remove_all(state_);
  }
  // Short intervals let watcher rebuilds and retries finish well within the 5 s waits.
  Manager& Make(ManagerOptions options = {.watchInterval = 20ms, .retryWait = 10ms}) {
    manager_ = Manager::New(state_.string(), testing::NewFakeSystem(world_), std::move(options));
    return *manager_;
  }
  StatusSnapshot ConnectOk(Manager& manager, const ConnectArgs& args) {
    auto status = manager.Connect(Context::Background(), args);
    EXPECT_TRUE(status);
    return status ? *status : StatusSnapshot{};
  }

  std::shared_ptr<FakeWorld> world_ = std::make_shared<FakeWorld>();
  fs::path state_;
  std::unique_ptr<Manager> manager_;
};

TEST_F(ManagerTest, ConnectsReportsAndDisconnectsLeavingNothing) {
  Manager& manager = Make();
  auto status = ConnectOk(manager, Args("r1"));
  EXPECT_EQ(status.stage, kStageConnected);
  EXPECT_EQ(status.detail, kDetailConnected);
  EXPECT_EQ(status.profileId, "p1");
  EXPECT_EQ(status.requestId, "r1");
  EXPECT_EQ(status.isProbe, false);
  EXPECT_EQ(status.networkIdentity, world_->identity);
  EXPECT_EQ(status.networkTransport, "ethernet");
  EXPECT_EQ(status.rxBytes, 100u);
  EXPECT_EQ(status.txBytes, 200u);
  EXPECT_GT(status.lastHandshakeAtMillis, 0);

  // The marker holds "1\n" and only its owner may read or write it.
  std::ifstream marker(state_ / kMarkerName);
  std::string content((std::istreambuf_iterator<char>(marker)), {});
  EXPECT_EQ(content, "1\n");
  EXPECT_EQ(fs::status(state_ / kMarkerName).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  auto after = manager.Disconnect("");
  EXPECT_EQ(after, FreshStatus());
  EXPECT_TRUE(world_->Clean());
  auto events = world_->Events();
  // The chain pins the whole teardown order: engine, DNS, routes, addresses, adapter, firewall,
  // lock.
  EXPECT_LT(IndexOf(events, "engine.close"), IndexOf(events, "dns.clear"));
  EXPECT_LT(IndexOf(events, "dns.clear"), IndexOf(events, "routes.flush"));
  EXPECT_LT(IndexOf(events, "routes.flush"), IndexOf(events, "addresses.flush"));
  EXPECT_LT(IndexOf(events, "addresses.flush"), IndexOf(events, "adapter.close"));
  EXPECT_LT(IndexOf(events, "adapter.close"), IndexOf(events, "firewall.close"));
  EXPECT_LT(IndexOf(events, "firewall.close"), IndexOf(events, "lock.release"));
}

// The private key's copies are wiped before their memory goes back, whichever way a connect
// ends, the JSON reader's own copies included, and also when the payload is refused after its
// settings were decoded. A copy counts when half the key is still in it, so one whose start
// was written over by later text counts too.
TEST_F(ManagerTest, NoCopyOfThePrivateKeyIsFreedUnwiped) {
  // The watch looks for the key's first 32 characters, so a copy partly overwritten at its start
  // still counts.
  const std::string key = std::string(64, 'c');
  const std::string half = key.substr(0, 32);
  const std::string settings = R"("settings":"private_key=)" + key + R"(\npublic_key=bb\nendpoint=192.0.2.1:51820\n")";
  const std::string payload = "{" + settings + R"(,"addresses":["10.8.0.2/32"]})";
  Manager& manager = Make();
  struct Row {
    const char* name;
    std::set<std::string> failing;
    bool cancelled;
  };
  const Row rows[] = {{"cancelled before it began", {}, true}, {"resolve fails", {"resolve"}, false},
                      {"session fails", {"session"}, false},   {"engine fails", {"engine"}, false},
                      {"probe fails", {"probe"}, false},       {"connected", {}, false}};
  // Each row picks the failing steps and may cancel the context before the connect; the watch
  // spans connect, status and a full disconnect.
  for (const Row& row : rows) {
    {
      std::lock_guard lock(world_->mu);
      world_->failing = row.failing;
    }
    ConnectArgs args = Args("r");
    args.runtimeConfigPayload = payload;
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    if (row.cancelled) cancel();
    {
      ostrevane::testing::FreedSecretWatch watch(half);
      (void)manager.Connect(ctx, args);
      (void)manager.Status();
      (void)manager.Disconnect("");
      EXPECT_EQ(watch.Count(), 0) << row.name;
    }
    cancel();
  }
  {
    std::lock_guard lock(world_->mu);
    world_->failing = {};
  }
  struct Refused {
    const char* name;
    std::string payload;
  };
  // Each payload holds the key in its settings but fails a later check, so Connect returns an
  // error after the key was already decoded.
  const Refused refused[] = {
      {"a field of the wrong type", "{" + settings + R"(,"addresses":["10.8.0.2/32"],"mtu":"big"})"},
      {"no address", "{" + settings + R"(,"addresses":[]})"},
      {"mtu out of range", "{" + settings + R"(,"addresses":["10.8.0.2/32"],"mtu":100})"},
      {"a loopback address", "{" + settings + R"(,"addresses":["127.0.0.1/32"]})"},
      {"a bad route", "{" + settings + R"(,"addresses":["10.8.0.2/32"],"routes":["x"]})"},
      {"a bad DNS server", "{" + settings + R"(,"addresses":["10.8.0.2/32"],"dnsServers":["0.0.0.0"]})"},
  };
  for (const Refused& row : refused) {
    ConnectArgs args = Args("r");
    args.runtimeConfigPayload = row.payload;
    ostrevane::testing::FreedSecretWatch watch(half);
    EXPECT_FALSE(manager.Connect(Context::Background(), args)) << row.name;
    EXPECT_EQ(watch.Count(), 0) << row.name;
  }
}

TEST_F(ManagerTest, MalformedArgumentsAreErrorsAndTouchNothing) {
  Manager& manager = Make();
  struct Row {
    const char* name;
    ConnectArgs args;
    std::string_view message;
  };
  // Each argument is made 257 long or many to be refused as invalid; the payload with an address
  // lacking its prefix length is refused as unreadable.
  ConnectArgs long_id = Args(std::string(257, 'r'));
  ConnectArgs long_profile = Args("r", std::string(257, 'p'));
  ConnectArgs many_domains = Args("r");
  many_domains.siteRouting.excludedDomains.assign(257, "example.org");
  ConnectArgs bad_payload = Args("r");
  bad_payload.runtimeConfigPayload = R"({"settings":"x","addresses":["10.8.0.2"]})";
  for (const Row& row : {Row{"request id", long_id, kInvalidArgumentsMessage},
                         Row{"profile id", long_profile, kInvalidArgumentsMessage},
                         Row{"domains", many_domains, kInvalidArgumentsMessage},
                         Row{"payload", bad_payload, kUnreadablePayloadMessage}}) {
    auto status = manager.Connect(Context::Background(), row.args);
    ASSERT_FALSE(status) << row.name;
    ASSERT_NE(status.error().FindPublic(), nullptr) << row.name;
    EXPECT_EQ(status.error().FindPublic()->code, kInvalidProfileCode) << row.name;
    EXPECT_EQ(status.error().FindPublic()->message, row.message) << row.name;
  }
  // Not a single event: the checks run before anything is claimed or created.
  EXPECT_TRUE(world_->Events().empty());
  EXPECT_EQ(manager.Status(), FreshStatus());
}

TEST_F(ManagerTest, EveryFailingStepReportsItsDetailAndReleasesEverything) {
  struct Row {
    const char* step;
    std::string_view detail;
    bool adapterMade;
  };
  // In connect order; adapterMade says whether an adapter close must come, and before the firewall
  // close.
  const Row rows[] = {
      {"discover", kDetailNoNetwork, false},
      {"lock", kDetailAlreadyRunning, false},
      {"adapter", kDetailAdapterCreate, false},
      {"configure", kDetailAdapterConfigure, true},
      {"firewall", kDetailFirewall, true},
      {"routes", kDetailRoutes, true},
      {"resolve", kDetailServerUnreachable, true},
      {"session", kDetailServerUnreachable, true},
      {"engine", kDetailServerUnreachable, true},
      {"marker", kDetailServerUnreachable, true},
      {"probe", kDetailServerUnreachable, true},
      {"stale handshake", kDetailServerUnreachable, true},
      {"read error", kDetailServerUnreachable, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.step);
    world_ = std::make_shared<FakeWorld>();
    fs::remove_all(state_ / kMarkerName);
    std::string step = row.step;
    // A directory at the marker path makes its write fail; a handshake 2500 ms old is older than
    // the 2000 ms margin; a read error fails verification after the probe.
    if (step == "marker") {
      fs::create_directory(state_ / kMarkerName);
    } else if (step == "stale handshake") {
      world_->handshakeAgeMillis = 2500;
    } else if (step == "read error") {
      world_->readError = true;
    } else {
      world_->failing.insert(step);
    }
    Manager& manager = Make();
    auto status = ConnectOk(manager, Args("r1"));
    EXPECT_EQ(status.stage, kStageError);
    EXPECT_EQ(status.detail, row.detail);
    EXPECT_EQ(status.requestId, "r1");
    EXPECT_TRUE(world_->Clean());
    auto events = world_->Events();
    if (row.adapterMade) {
      EXPECT_GE(IndexOf(events, "adapter.close"), 0);
      EXPECT_LT(IndexOf(events, "adapter.close"), IndexOf(events, "firewall.close"));
    } else {
      EXPECT_EQ(IndexOf(events, "adapter.close"), -1);
    }
    // The error stays, with everything already released.
    EXPECT_EQ(manager.Status().stage, kStageError);
    // Destroys the manager before the next row replaces the world.
    manager_.reset();
  }
  fs::remove_all(state_ / kMarkerName);
}

// A cancelled caller returns a fresh status before claiming, and after Close connects return one
// too; neither creates an adapter.
TEST_F(ManagerTest, AConnectAfterCloseOrFromAGoneCallerCreatesNothing) {
  Manager& manager = Make();
  auto [gone, cancel] = Context::WithCancel(Context::Background());
  cancel();
  auto status = manager.Connect(gone, Args("r1"));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, FreshStatus());
  manager.Close();
  status = manager.Connect(Context::Background(), Args("r2"));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, FreshStatus());
  EXPECT_EQ(IndexOf(world_->Events(), "adapter.create"), -1);
}

// The second connect cancels the first while it probes: the first reports a disconnection through
// failContext, and the second, once it holds opMu_, probes its own engine.
TEST_F(ManagerTest, ALaterConnectCancelsTheOneProbing) {
  Manager& manager = Make();
  world_->blockProbe = true;
  auto first = std::async(std::launch::async, [&] { return manager.Connect(Context::Background(), Args("r1")); });
  ASSERT_TRUE(world_->WaitProbing(1));
  EXPECT_EQ(manager.Status().stage, kStageConnecting);  // Status never waits for the attempt
  auto second = std::async(std::launch::async, [&] { return manager.Connect(Context::Background(), Args("r2")); });
  auto overtaken = first.get();
  ASSERT_TRUE(overtaken);
  EXPECT_EQ(overtaken->stage, kStageDisconnected);
  EXPECT_EQ(overtaken->detail, kDetailDisconnected);
  ASSERT_TRUE(world_->WaitProbing(1));
  world_->ReleaseProbes();
  auto winner = second.get();
  ASSERT_TRUE(winner);
  EXPECT_EQ(winner->stage, kStageConnected);
  EXPECT_EQ(winner->requestId, "r2");
  EXPECT_EQ(world_->enginesStarted, 2);
}

// ignoreCancel keeps the first probe held despite the cancel, so the middle connect and the
// disconnect queue in claim order; the middle one then finds a newer claim and starts no engine,
// and the disconnect tears everything down.
TEST_F(ManagerTest, AnOvertakenConnectDoesNothingAndAnOvertakenDisconnectIsUnconfirmed) {
  Manager& manager = Make();
  // A connect probes and holds on; a second connect and a disconnect queue behind it.
  world_->blockProbe = true;
  world_->ignoreCancel = true;
  auto first = std::async(std::launch::async, [&] { return manager.Connect(Context::Background(), Args("r1")); });
  ASSERT_TRUE(world_->WaitProbing(1));
  const std::uint64_t claims = manager.Claims();
  auto middle = std::async(std::launch::async, [&] { return manager.Connect(Context::Background(), Args("r2")); });
  auto last = std::async(std::launch::async, [&] {
    WaitForClaims(manager, claims + 1);  // after the middle connect's claim
    return manager.Disconnect("");
  });
  ASSERT_TRUE(WaitForClaims(manager, claims + 2));
  world_->ReleaseProbes();
  ASSERT_TRUE(first.get());
  auto overtaken = middle.get();
  ASSERT_TRUE(overtaken);
  EXPECT_NE(overtaken->stage, kStageConnected);
  auto disconnected = last.get();
  EXPECT_EQ(disconnected, FreshStatus());
  EXPECT_EQ(world_->enginesStarted, 1);
  EXPECT_TRUE(world_->Clean());

  // A disconnect overtaken by a connect answers unconfirmed; the connect wins.
  {
    std::lock_guard lock(world_->mu);
    world_->blockProbe = true;
  }
  auto reconnecting = std::async(std::launch::async, [&] { return manager.Connect(Context::Background(), Args("r4")); });
  ASSERT_TRUE(world_->WaitProbing(1));
  const std::uint64_t reconnectClaims = manager.Claims();
  // The disconnect names r4, the current request, so it claims; the r5 connect claims after it, so
  // the disconnect ends unconfirmed.
  auto stale = std::async(std::launch::async, [&] { return manager.Disconnect("r4"); });
  auto newest = std::async(std::launch::async, [&] {
    WaitForClaims(manager, reconnectClaims + 1);  // after the disconnect's claim
    return manager.Connect(Context::Background(), Args("r5"));
  });
  ASSERT_TRUE(WaitForClaims(manager, reconnectClaims + 2));
  {
    std::lock_guard lock(world_->mu);
    world_->ignoreCancel = false;
  }
  world_->ReleaseProbes();
  ASSERT_TRUE(reconnecting.get());
  EXPECT_FALSE(stale.get().confirmed);
  auto winner = newest.get();
  ASSERT_TRUE(winner);
  EXPECT_EQ(winner->stage, kStageConnected);
  EXPECT_EQ(winner->requestId, "r5");
}

// A disconnect naming another request leaves the single engine running; one naming r1 tears
// everything down.
TEST_F(ManagerTest, ADisconnectNamingAnotherRequestKeepsTheTunnel) {
  Manager& manager = Make();
  ConnectOk(manager, Args("r1"));
  auto foreign = manager.Disconnect("other");
  EXPECT_FALSE(foreign.confirmed);
  EXPECT_EQ(foreign.stage, kStageConnected);
  EXPECT_EQ(manager.Status().stage, kStageConnected);
  EXPECT_EQ(world_->engines, 1);
  auto own = manager.Disconnect("r1");
  EXPECT_EQ(own, FreshStatus());
  EXPECT_TRUE(world_->Clean());
}

// Only the events after the first connect are counted, so each count is of the rebuild alone.
TEST_F(ManagerTest, AConnectOverALiveTunnelKeepsItsAdapterFirewallAndLock) {
  Manager& manager = Make();
  ConnectOk(manager, Args("r1"));
  const std::size_t before = world_->Events().size();
  auto status = ConnectOk(manager, Args("r2", "p2"));
  EXPECT_EQ(status.stage, kStageConnected);
  EXPECT_EQ(status.profileId, "p2");
  EXPECT_EQ(world_->enginesStarted, 2);
  EXPECT_EQ(world_->engines, 1);
  auto all = world_->Events();
  std::vector<std::string> events(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  auto count = [&](const char* event) { return std::count(events.begin(), events.end(), event); };
  // Nothing could pass around the tunnel while it was rebuilt: the filters never went.
  EXPECT_EQ(count("firewall.close"), 0);
  EXPECT_EQ(count("firewall.enable"), 0);
  EXPECT_EQ(count("adapter.create"), 0);
  EXPECT_EQ(count("adapter.close"), 0);
  EXPECT_EQ(count("lock.acquire"), 0);
  // Nor did its DNS server: every name would have gone to the physical network meanwhile.
  EXPECT_EQ(count("dns.clear"), 0);
  EXPECT_EQ(count("adapter.configure"), 1);
  EXPECT_EQ(count("routes.install"), 1);
  EXPECT_LT(IndexOf(events, "engine.close"), IndexOf(events, "routes.flush"));
  EXPECT_LT(IndexOf(events, "routes.flush"), IndexOf(events, "routes.install"));

  // A rebuild that fails releases everything.
  world_->failing = {"routes"};
  // The rebuild fails at its routes and Connect's cleanup releases adapter, firewall and lock as
  // well.
  auto failed = manager.Connect(Context::Background(), Args("r3"));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->stage, kStageError);
  EXPECT_EQ(failed->detail, kDetailRoutes);
  EXPECT_TRUE(world_->Clean());
}

// The watcher, every 20 ms, sees a new identity; holding the probe makes the reconnecting stage
// observable.
TEST_F(ManagerTest, ANetworkChangeRebuildsTheEngine) {
  Manager& manager = Make();
  ConnectOk(manager, Args("r1"));
  world_->blockProbe = true;
  {
    std::lock_guard lock(world_->mu);
    world_->identity = "windows-000000000000000000000002";
  }
  ASSERT_TRUE(WaitFor(manager, kStageConnecting, kDetailReconnecting));
  world_->ReleaseProbes();
  ASSERT_TRUE(WaitFor(manager, kStageConnected, kDetailConnected));
  auto status = manager.Status();
  EXPECT_EQ(status.networkIdentity, "windows-000000000000000000000002");
  EXPECT_EQ(status.requestId, "r1");
  EXPECT_EQ(world_->enginesStarted, 2);
  EXPECT_EQ(world_->engines, 1);
  // Only the engine was rebuilt.
  auto events = world_->Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "adapter.create"), 1);
}

// A read error alone starts a rebuild; it is cleared before release so the new engine passes
// verification.
TEST_F(ManagerTest, AnEngineThatLostItsAdapterIsRebuilt) {
  Manager& manager = Make();
  ConnectOk(manager, Args("r1"));
  {
    std::lock_guard lock(world_->mu);
    world_->blockProbe = true;
    world_->readError = true;
  }
  ASSERT_TRUE(WaitFor(manager, kStageConnecting, kDetailReconnecting));
  {
    std::lock_guard lock(world_->mu);
    world_->readError = false;
  }
  world_->ReleaseProbes();
  ASSERT_TRUE(WaitFor(manager, kStageConnected, kDetailConnected));
  EXPECT_EQ(world_->enginesStarted, 2);
}

// A failing engine exhausts the default 4 tries, so one start from the connect plus four rebuilds
// end in the error, with everything released.
TEST_F(ManagerTest, FourFailedReconnectionTriesEndInErrorWithEverythingReleased) {
  Manager& manager = Make();
  ConnectOk(manager, Args("r1"));
  {
    std::lock_guard lock(world_->mu);
    world_->failing.insert("engine");
    world_->identity = "windows-000000000000000000000002";
  }
  ASSERT_TRUE(WaitFor(manager, kStageError, kDetailReconnectFailed));
  EXPECT_TRUE(world_->Clean());
  auto events = world_->Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "engine.start"), 1 + 4);
}

// The disconnect cancels the reconnection through cancel_ and waits for opMu_; the reconnection
// then sees a newer claim and leaves the status alone.
TEST_F(ManagerTest, ADisconnectDuringAReconnectionWins) {
  Manager& manager = Make();
  ConnectOk(manager, Args("r1"));
  world_->blockProbe = true;
  {
    std::lock_guard lock(world_->mu);
    world_->identity = "windows-000000000000000000000002";
  }
  ASSERT_TRUE(world_->WaitProbing(1));
  EXPECT_EQ(manager.Disconnect(""), FreshStatus());
  EXPECT_TRUE(world_->Clean());
  // The cancelled reconnection never turns the status into an error.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(manager.Status(), FreshStatus());
}

// Close runs a full disconnect, so the fresh status holds afterwards.
TEST_F(ManagerTest, CloseTearsTheConnectionDown) {
  Manager& manager = Make();
  ConnectOk(manager, Args("r1"));
  manager.Close();
  EXPECT_TRUE(world_->Clean());
  EXPECT_EQ(manager.Status(), FreshStatus());
}

}  // namespace
}  // namespace ostrevane::tunnel
