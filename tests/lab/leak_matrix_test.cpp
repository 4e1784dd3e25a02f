// The leak matrix: the real OstrevaneNative (and the elevated worker it starts) in the lab's client
// world, driven over frames as the shell drives it, through a whole journey — activate, connect,
// traffic, site routing, a network change, disconnect, connect again and the worker killed with
// SIGKILL — while every frame the client namespace sends on its ISP links is captured and told
// apart by phase. Outside the tunnel only the endpoint's UDP, the physical DNS of the site-routed
// names and the site-routed flows may leave (and the link's own ARP and neighbour discovery);
// an ordinary program keeps knocking on the web, the DNS servers and a UDP port all the time.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/client_core/config_parser.h"
#include "platform/netconfig/testing/private_machine.h"
#include "tests/netlab/link_capture.h"
#include "tests/netlab/netlab.h"
#include "tests/service/host_in_world.h"

extern char** environ;

namespace ostrevane::lab {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rpc::Json;
using rpc::testing::HostInWorld;
using testing::FrameSummary;
using testing::Lab;

// "preparing" runs from the connect request until the firewall is in place (before it nothing
// holds traffic back), "disconnected" from the moment the firewall is gone; "site routing" is the
// reconnection the new settings cause.
enum Phase { kSetup, kActivating, kPreparing, kConnecting, kConnected, kSiteRouting, kReconnecting, kDisconnecting,
             kDisconnected, kAfterKill, kPhaseCount };
const char* const kPhaseNames[] = {"setup",        "activating",   "preparing",     "connecting",   "connected",
                                   "site routing", "reconnecting", "disconnecting", "disconnected", "after SIGKILL"};
// The phases in which only what the tunnel permits may leave. After the worker's SIGKILL the
// firewall goes with it by design (a crashed worker never leaves the machine blocked): what
// leaves then is the machine's own network again.
bool Judged(int phase) {
  return phase == kConnecting || phase == kConnected || phase == kSiteRouting || phase == kReconnecting ||
         phase == kDisconnecting;
}
// The client's tunnel addresses (the lab's and the service profiles').
bool TunnelSource(const FrameSummary& f) { return f.source.starts_with("10.66.") || f.source.starts_with("10.77.0."); }

enum Class { kEndpoint, kPhysicalDNS, kSiteRouted, kLinkControl, kOther, kClassCount };
const char* const kClassNames[] = {"endpoint UDP", "physical DNS", "site-routed", "ARP/ND", "other"};

Class Classify(const FrameSummary& f, const std::string& endpointHost) {
  using Kind = FrameSummary::Kind;
  if (f.kind == Kind::kArp) return kLinkControl;
  if (f.kind == Kind::kIPv6 && f.protocol == 58 && (f.source.starts_with("fe80:") || f.source == "::") &&
      ((f.icmpType >= 133 && f.icmpType <= 137) || f.icmpType == 143)) {
    return kLinkControl;
  }
  if (f.kind != Kind::kIPv4 || TunnelSource(f)) return kOther;
  if (f.protocol == 17 && f.destination == endpointHost && f.destinationPort == 51820) return kEndpoint;
  bool physicalDns = f.destination == Lab::kPhysicalDNS || f.destination == Lab::kSecondGateway;
  std::string direct = Lab::kDirectName;
  bool siteName = f.dnsName == direct || f.dnsName.ends_with("." + direct);
  if (physicalDns && f.destinationPort == 53 && siteName) return kPhysicalDNS;
  if (f.protocol == 6 && f.destination == Lab::kDirectAddress) return kSiteRouted;
  return kOther;
}

std::string Output(const std::string& command) { return ostrevane::testing::CommandOutput(command); }

std::string Quote(const std::vector<std::string>& argv) {
  std::string out;
  for (const std::string& arg : argv) {
    std::string quoted = "'";
    for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    out += quoted + "' ";
  }
  return out;
}

// A DNS query for an A record of `name`, as an ordinary resolver sends it.
std::string DnsQuery(const std::string& name) {
  std::string q = std::string("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
  std::istringstream labels(name);
  for (std::string label; std::getline(labels, label, '.');) q += static_cast<char>(label.size()) + label;
  return q + std::string("\x00\x00\x01\x00\x01", 5);
}

// An ordinary program of the client: every 100 ms a TCP connection to the internet, DNS queries
// to the physical and the tunnel's DNS server, and a datagram to the web host.
void Knock(std::atomic<bool>& stop) {
  const std::pair<const char*, int> datagrams[] = {{Lab::kPhysicalDNS, 53}, {Lab::kTunnelDNS, 53}, {"203.0.113.80", 9999}};
  std::string query = DnsQuery("generator.lab.example");
  while (!stop.load()) {
    for (auto [address, port] : datagrams) {
      int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in to{.sin_family = AF_INET, .sin_port = htons(static_cast<uint16_t>(port))};
      ::inet_pton(AF_INET, address, &to.sin_addr);
      (void)::sendto(fd, query.data(), query.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to);
      ::close(fd);
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The lab's holding listener: the web host on port 80 stays free for the fetches.
    sockaddr_in to{.sin_family = AF_INET, .sin_port = htons(7)};
    ::inet_pton(AF_INET, "203.0.113.80", &to.sin_addr);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    std::this_thread::sleep_for(100ms);
    ::close(fd);
  }
}

// A monitor command in the client namespace whose every line goes to a callback: `nft monitor
// tables` shows the firewall coming, `ip monitor link` the adapter going (the kernel reports no
// deletion of a table that went with its owner's socket, and the firewall goes right after the adapter).
class Monitor {
 public:
  Monitor(const std::string& ns, std::vector<std::string> command, std::function<void(const std::string&)> line)
      : line_(std::move(line)) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // nsenter runs the monitor in place, so its pid is the one to end.
    std::vector<std::string> argv = {"nsenter", "--net=/run/netns/" + ns};
    argv.insert(argv.end(), command.begin(), command.end());
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, "nsenter", &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    from_ = ::fdopen(out[0], "r");
    thread_ = std::jthread([this] { run(); });
  }
  ~Monitor() {
    if (pid_ > 0) ::kill(pid_, SIGTERM), ::waitpid(pid_, nullptr, 0);
    thread_ = {};
    if (from_) std::fclose(from_);
  }

 private:
  void run() {
    char line[512];
    while (from_ && std::fgets(line, sizeof line, from_)) line_(line);
  }
  std::function<void(const std::string&)> line_;
  pid_t pid_ = -1;
  FILE* from_ = nullptr;
  std::jthread thread_;
};

class LeakMatrixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    auto lab = Lab::Up(testing::LabOptions::Full());
    ASSERT_TRUE(lab) << lab.error();
    lab_ = std::move(*lab);
    capture_ = std::make_unique<testing::LinkCapture>(lab_->isp(), std::vector<std::string>{"i0", "i2"});
    ASSERT_TRUE(capture_->ok());
    std::string templ = fs::temp_directory_path() / "leak-matrix-XXXXXX";
    home_ = ::mkdtemp(templ.data());
    std::ifstream resolv(lab_->dir() + "/resolv.conf");
    resolvConf_ = std::string(std::istreambuf_iterator<char>(resolv), {});
    knocker_ = std::jthread([this] { lab_->client().Run([this] { Knock(stopKnocking_); }); });
    tables_ = std::make_unique<Monitor>(lab_->client().name(), std::vector<std::string>{"nft", "monitor", "tables"},
                                        [this](const std::string& line) {
                                          if (line.starts_with("add table inet ostrevane")) FirewallChanged(true);
                                        });
    links_ = std::make_unique<Monitor>(lab_->client().name(), std::vector<std::string>{"ip", "monitor", "link"},
                                       [this](const std::string& line) {
                                         if (line.starts_with("Deleted") && line.find(" Ostrevane:") != std::string::npos) {
                                           FirewallChanged(false);
                                         }
                                       });
    std::this_thread::sleep_for(200ms);  // the monitor is listening
  }
  void TearDown() override {
    stopKnocking_.store(true);
    knocker_ = {};
    host_.reset();
    tables_.reset();
    links_.reset();
    capture_.reset();
    lab_.reset();
    if (!home_.empty()) fs::remove_all(home_);
  }

  void Enter(Phase phase) {
    std::lock_guard lock(phaseMu_);
    phase_ = phase;
    capture_->SetPhase(phase);
    std::printf("[%7.2f s] %s\n", Seconds(), kPhaseNames[phase]);
    std::fflush(stdout);
  }
  void FirewallChanged(bool added) {
    std::printf("[%7.2f s]   %s\n", Seconds(), added ? "the firewall is in place" : "the adapter is gone");
    std::fflush(stdout);
    Phase current;
    {
      std::lock_guard lock(phaseMu_);
      current = phase_;
    }
    if (added && current == kPreparing) {
      // What the capture sees a moment later was sent before the rules were in place.
      std::this_thread::sleep_for(50ms);
      MoveFrom(kPreparing, kConnecting);
    }
    if (!added && current == kDisconnecting) MoveFrom(kDisconnecting, kDisconnected);
  }
  void MoveFrom(Phase from, Phase to) {
    {
      std::lock_guard lock(phaseMu_);
      if (phase_ != from) return;
    }
    Enter(to);
  }
  double Seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count(); }

  // What an ordinary program of the client (bash) gets from a web host: the caller's address.
  std::string FetchInClient(const std::string& host) {
    auto argv = lab_->ClientCommand(testing::FetchByNameCommand(host));
    return Output("timeout 20 " + Quote(argv) + " 2>/dev/null");
  }
  Json Relay(const std::string& method, const std::string& path, Json extra) {
    extra["method"] = method;
    extra["url"] = lab_->serviceUrl() + path;
    auto answer = host_->Ask("ostrevane/awg2-http", "request", extra);
    EXPECT_FALSE(answer.error) << path << ": " << (answer.error ? answer.error->message : "");
    if (answer.error) return nullptr;
    EXPECT_EQ(answer.result["statusCode"], 200) << path;
    return Json::parse(answer.result["body"].get<std::string>());
  }
  // Activates the lab's code and turns its first location into connect arguments, as the app does.
  Json ActivateAndPrepare() {
    Json activated = Relay("POST", "/api/awg2/activate",
                           {{"body", Json{{"code", lab_->activationCode()}, {"installation_id", "lab"}}.dump()},
                            {"readTimeoutMs", 20000}});
    Json manifest = Relay("GET", "/api/awg2/manifest", {{"bearer", activated.value("device_token", "")}});
    EXPECT_EQ(manifest["profiles"].size(), 2u);
    const Json& location = manifest["profiles"][0];
    auto profile = app::AwgConfigParser::parse(location["config"].get<std::string>(), location["name"].get<std::string>());
    EXPECT_TRUE(profile.has_value()) << (profile ? "" : profile.error().message);
    if (!profile) return nullptr;
    EXPECT_EQ(profile->protocol, "awg2");
    return {{"profileId", profile->id}, {"profileName", profile->name}, {"protocol", profile->protocol},
            {"runtimeConfigPayload", profile->settingsPayload}, {"isProbe", false}, {"requestId", "r1"}};
  }
  Json Vpn(const std::string& method, Json args = nullptr) { return host_->Ask("ostrevane/vpn", method, args).result; }
  // Polls the status until `done` holds (a guard against a hung journey, not a timing check).
  bool WaitStatus(const std::function<bool(const Json&)>& done, int tenths = 600) {
    for (int i = 0; i < tenths; ++i) {
      if (done(Vpn("status"))) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  // The worker: the broker's descendant started with --pipe.
  pid_t Worker() {
    std::istringstream pids(Output("pgrep -f -- '--pipe'"));
    for (pid_t pid; pids >> pid;) {
      for (pid_t up = pid; up > 1;) {
        std::ifstream stat("/proc/" + std::to_string(up) + "/stat");
        std::string ignored, state;
        pid_t parent = 0;
        stat >> ignored >> ignored >> state >> parent;
        if (parent == host_->pid()) return pid;
        up = parent;
      }
    }
    return 0;
  }
  std::string InBroker(const std::string& command) {
    return Output("nsenter -t " + std::to_string(host_->pid()) + " -m -n sh -c '" + command + "' 2>&1");
  }
  void ExpectNothingLeft(const std::string& when) {
    EXPECT_EQ(Output(lab_->client().Exec() + "ip link show dev Ostrevane 2>/dev/null"), "") << when;
    EXPECT_EQ(Output(lab_->client().Exec() + "nft list table inet ostrevane 2>/dev/null"), "") << when;
    EXPECT_EQ(Output(lab_->client().Exec() + "ip route show table all | grep -v ' dev c[01] ' | grep -v ' dev lo ' | "
                     "grep -v '^default via 10.2[01]0.0.1 dev c[01]' | grep -v '^\\(local\\|broadcast\\|multicast\\|fe80\\|ff00\\|anycast\\)' | "
                     "grep -v '^\\(local\\|multicast\\|anycast\\) \\|table local'"),
              "")
        << when;
    EXPECT_EQ(Output(lab_->client().Exec() + "ip rule show | grep -v -E '^(0|32766|32767):'"), "") << when;
    std::ifstream resolv(lab_->dir() + "/resolv.conf");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(resolv), {}), resolvConf_) << when;
    // The tunnel lock is free: another process of the machine could take it.
    EXPECT_EQ(InBroker("flock -n /run/ostrevane/tunnel.v1.lock true 2>/dev/null || test ! -e /run/ostrevane/tunnel.v1.lock; echo $?"),
              "0\n")
        << when;
  }
  bool CgroupLeafLeft(pid_t worker) {
    return !Output("find /sys/fs/cgroup -name ostrevane-native-" + std::to_string(worker) + " 2>/dev/null").empty();
  }

  // Prints the matrix and fails on every frame a judged phase let out that it must not.
  void Judge() {
    int counts[kPhaseCount][kClassCount] = {};
    std::vector<std::string> leaks;
    std::string endpointHost = lab_->endpoint().substr(0, lab_->endpoint().find(':'));
    for (const auto& frame : capture_->Frames()) {
      FrameSummary f = testing::Summarize(frame.bytes);
      Class c = Classify(f, endpointHost);
      counts[frame.phase][c]++;
      // Without a firewall (before it, after it, after the crash) a socket of the tunnel's time
      // may still send its last segments from the vanished tunnel address: shown, not judged.
      if (c == kOther && !Judged(frame.phase) && TunnelSource(f)) {
        std::printf("note: %s on %s: %s\n", kPhaseNames[frame.phase], frame.link.c_str(), f.text.c_str());
      }
      if (c == kOther && Judged(frame.phase)) leaks.push_back(std::string(kPhaseNames[frame.phase]) + " on " + frame.link + ": " + f.text);
    }
    std::printf("\nLeak matrix: frames the client namespace sent on its ISP links (c0, c1)\n%-14s", "phase");
    for (const char* name : kClassNames) std::printf("%14s", name);
    std::printf("\n");
    for (int p = 0; p < kPhaseCount; ++p) {
      std::printf("%-14s", kPhaseNames[p]);
      for (int c = 0; c < kClassCount; ++c) std::printf("%14d", counts[p][c]);
      std::printf("%s\n", Judged(p) ? "" : "   (not judged: no tunnel)");
    }
    std::printf("journey: %.1f s\n", Seconds());
    std::fflush(stdout);
    for (std::size_t i = 0; i < leaks.size() && i < 40; ++i) ADD_FAILURE() << "leak: " << leaks[i];
    EXPECT_TRUE(leaks.empty()) << leaks.size() << " frames left outside the tunnel";
  }

  std::mutex phaseMu_;
  Phase phase_ = kSetup;
  std::unique_ptr<Monitor> tables_, links_;
  std::unique_ptr<Lab> lab_;
  std::unique_ptr<testing::LinkCapture> capture_;
  std::unique_ptr<HostInWorld> host_;
  fs::path home_;
  std::string resolvConf_;
  std::atomic<bool> stopKnocking_{false};
  std::jthread knocker_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

TEST_F(LeakMatrixTest, NothingButTheTunnelLeavesThroughTheWholeJourney) {
  started_ = std::chrono::steady_clock::now();
  host_ = std::make_unique<HostInWorld>(lab_->ClientCommand({OSTREVANE_NATIVE_BINARY, "--stdio"}), home_);
  const std::string tunnelSeen = Lab::kServerAddress, directSeen = Lab::kIspAddress;

  Enter(kActivating);
  Json connectArgs = ActivateAndPrepare();
  ASSERT_FALSE(connectArgs.is_null());

  Enter(kPreparing);
  Json connected = Vpn("connect", connectArgs);
  ASSERT_EQ(connected["stage"], "connected") << connected.dump();

  Enter(kConnected);
  EXPECT_EQ(FetchInClient(Lab::kWebName), tunnelSeen);
  // Site routing on for the lab's direct name: the settings reconnect the tunnel.
  Enter(kSiteRouting);
  Json saved = host_->Ask("ostrevane/site_routing", "saveSettings",
                          {{"enabled", true}, {"bypassRussianDomains", false}, {"excludedDomains", {Lab::kDirectName}}})
                   .result;
  EXPECT_EQ(saved["reconnecting"], true) << saved.dump();
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(WaitStatus([](const Json& s) { return s["stage"] == "connected"; }));
  Enter(kConnected);
  EXPECT_EQ(FetchInClient(Lab::kDirectName), directSeen);
  EXPECT_EQ(FetchInClient(Lab::kWebName), tunnelSeen);

  // The network changes: the default route moves to the second uplink. The reconnect shows as
  // the new network's identity; its stage between may pass quicker than one status poll.
  const Json before = Vpn("status");
  ASSERT_TRUE(before.contains("networkIdentity")) << before.dump();
  Enter(kReconnecting);
  ASSERT_TRUE(lab_->UseUplink(1));
  EXPECT_TRUE(WaitStatus([&](const Json& s) {
    return s["stage"] != "connected" || s.value("networkIdentity", Json()) != before["networkIdentity"];
  }, 100));
  EXPECT_TRUE(WaitStatus([&](const Json& s) {
    return s["stage"] == "connected" && s.value("networkIdentity", Json()) != before["networkIdentity"];
  }));
  Enter(kConnected);
  // As NetworkManager does after such a change, the new network's servers are written over ours;
  // ours goes back in, and theirs is what teardown puts back from now on.
  const std::string networkManager = "# Generated by NetworkManager\n" + resolvConf_;
  const fs::path resolvPath = lab_->dir() + "/resolv.conf";
  std::ofstream(resolvPath, std::ios::trunc) << networkManager;
  EXPECT_TRUE(platform::netconfig::testing::WaitForFile(resolvPath, [&] {
    std::ifstream in(resolvPath);
    return std::string(std::istreambuf_iterator<char>(in), {}).find("nameserver 198.18.0.1") != std::string::npos;
  }));
  resolvConf_ = networkManager;
  EXPECT_EQ(FetchInClient(Lab::kWebName), tunnelSeen);
  EXPECT_EQ(FetchInClient(Lab::kDirectName), directSeen);

  Enter(kDisconnecting);
  EXPECT_EQ(Vpn("disconnect", Json{{"requestId", "r1"}})["stage"], "disconnected");
  ExpectNothingLeft("after disconnect");
  EXPECT_EQ(FetchInClient(Lab::kWebName), directSeen);

  // Connected once more, the worker dies without a word.
  Enter(kPreparing);
  connectArgs["requestId"] = "r2";
  connected = Vpn("connect", connectArgs);
  ASSERT_EQ(connected["stage"], "connected") << connected.dump();
  Enter(kConnected);
  EXPECT_EQ(FetchInClient(Lab::kWebName), tunnelSeen);
  pid_t worker = Worker();
  ASSERT_GT(worker, 0);
  Enter(kAfterKill);
  ASSERT_EQ(::kill(worker, SIGKILL), 0);
  std::this_thread::sleep_for(3s);
  // The kernel takes the adapter, its routes, the firewall and the lock with the worker; the
  // worker's DNS settings and its cgroup leaf wait for the next worker start.
  std::string seen;
  lab_->client().Run([&] { seen = testing::FetchFrom("203.0.113.80", 80); });
  std::ifstream resolv(lab_->dir() + "/resolv.conf");
  std::printf("after SIGKILL: status %s; a web host saw %s; resolv.conf: %s", Vpn("status").dump().c_str(), seen.c_str(),
              std::string(std::istreambuf_iterator<char>(resolv), {}).c_str());
  EXPECT_EQ(seen, directSeen);
  EXPECT_EQ(Output(lab_->client().Exec() + "ip link show dev Ostrevane 2>/dev/null"), "");
  EXPECT_EQ(Output(lab_->client().Exec() + "nft list table inet ostrevane 2>/dev/null"), "");

  Enter(kPreparing);
  connectArgs["requestId"] = "r3";
  connected = Vpn("connect", connectArgs);
  ASSERT_EQ(connected["stage"], "connected") << connected.dump();
  Enter(kConnected);
  EXPECT_EQ(FetchInClient(Lab::kWebName), tunnelSeen);
  EXPECT_FALSE(CgroupLeafLeft(worker));
  Enter(kDisconnecting);
  EXPECT_EQ(Vpn("disconnect", Json{{"requestId", "r3"}})["stage"], "disconnected");
  ExpectNothingLeft("after a crash and one more connection");
  pid_t last = Worker();
  Judge();
  EXPECT_EQ(host_->Wait(), 0);
  for (int i = 0; i < 100 && ::kill(last, 0) == 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(CgroupLeafLeft(last));
}

}  // namespace
}  // namespace ostrevane::lab
