// The filter set against a real kernel: a client namespace with the adapter and a veth link to a
// test host namespace (the physical link), and a container namespace the client forwards for.
// Probes run in child processes, either inside the worker's own-process cgroup (as the native
// host's sockets are) or moved out of it (any other program).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/http/test_servers.h"
#include "platform/process/testing/program_copy.h"
#include "platform/tun/adapter.h"
#include "site-routing/internal/firewall/firewall.h"
#include "site-routing/internal/firewall/traffic_peers.h"
#include "site-routing/internal/firewall/traffic_testing.h"
#include "site-routing/internal/network/http_client.h"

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

  void DrainAdapter() {
    std::array<std::byte, 2048> buf;
    pollfd p{.fd = session_->ReadWaitFd(), .events = POLLIN};
    while (::poll(&p, 1, 0) == 1 && session_->Receive(buf)) {
    }
  }

  // A container namespace ("vk", 10.64.0.2/24 and fd00:64::2/64) behind the client, which
  // forwards for it; the host routes the container's prefixes back through the client.
  bool LinkContainer() {
    const char* ping = " && sysctl -qw net.ipv4.ping_group_range='0 2147483647'";
    return client_.Run("ip link add vb type veth peer name vk netns " + container_.name() +
                       " && ip addr add 10.64.0.1/24 dev vb && ip addr add fd00:64::1/64 dev vb nodad && ip link set vb up"
                       " && sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1" + ping) == 0 &&
           container_.Run(std::string("ip addr add 10.64.0.2/24 dev vk && ip addr add fd00:64::2/64 dev vk nodad"
                                      " && ip link set vk up && ip route add default via 10.64.0.1"
                                      " && ip -6 route add default via fd00:64::1") + ping) == 0 &&
           host_.Run("ip route add 10.64.0.0/24 via 10.61.0.1 && ip -6 route add fd00:64::/64 via fd00:61::1") == 0;
  }

  Status Enable(Firewall& firewall) {
    std::vector<netaddr::Addr> dns{netaddr::Addr::V4(198, 18, 0, 1)};
    return client_.Within([&] { return firewall.EnableFirewall(adapter_->Luid(), false, dns); });
  }
  bool TablePresent() { return client_.Run("nft list table inet ostrevane >/dev/null 2>&1") == 0; }

  TestNetns client_{"fwc"};
  TestNetns host_{"fwh"};
  TestNetns container_{"fwk"};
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


// ---- The traffic table: who may send and receive what while the set is up. ----

constexpr uid_t kBrokerUser = 1000;
constexpr uid_t kOtherUser = 1001;

// The cells of one row; `own` is the row's own address, where it takes an inbound connection.
std::vector<Probe> Cells(const char* own, std::uint16_t listen_port) {
  return {kHostTcp, kHostUdp, kHostDns, kHostDnsTcp, kHostDns6, kHostDns6Tcp, kTunnelDns, kHostPing,
          Probe{own, listen_port, true, true, Mode::kListen}, kHostClose};
}
constexpr const char* kCellNames[] = {"TCP",          "UDP",        "DNS/UDP", "DNS/TCP",     "DNS/UDP IPv6",
                                      "DNS/TCP IPv6", "tunnel DNS", "ping",    "inbound TCP", "active close"};
constexpr std::size_t kTunnelDnsCell = 6;

bool MoveTo(const std::string& cgroup) {
  int fd = ::open((cgroup + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
  bool moved = fd >= 0 && ::write(fd, "0\n", 2) == 2;
  if (fd >= 0) ::close(fd);
  return moved;
}
bool BecomeUser(uid_t uid) { return ::setgid(uid) == 0 && ::setuid(uid) == 0; }

// Where a probe runs: the namespace, the cgroup it moves to first (empty: it stays in the test's),
// the user it becomes (0: root).
struct Place {
  const TestNetns& ns;
  std::string cgroup;
  uid_t user = 0;
};

constexpr std::string_view kToolVariable = "OSTREVANE_FIREWALL_PROBE=";

// Starts the probe tool `tool` (a copy its users may run) in its place with `args`, standard input
// from `in` (-1: none) and standard output to `out`; the children of a broker are that copy too.
// Between the fork and the exec the child only makes system calls on what was prepared before:
// the test's threads (responders, captures) may hold the allocator's lock at the fork, and a
// child that allocated would wait on it for ever.
pid_t StartIn(const std::string& tool, const Place& place, const std::vector<std::string>& args, int in, int out) {
  const std::string procs = place.cgroup.empty() ? "" : place.cgroup + "/cgroup.procs";
  const std::string ns = place.ns.path();
  std::vector<std::string> line{tool};
  line.insert(line.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : line) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env{std::string(kToolVariable) + tool};
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with(kToolVariable)) env.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t child = ::fork();
  if (child != 0) return child;
  if (!procs.empty()) {
    int fd = ::open(procs.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::write(fd, "0\n", 2) != 2) ::_exit(126);
    ::close(fd);
  }
  int fd = ::open(ns.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) ::_exit(126);
  ::close(fd);
  if (place.user != 0 && (::setgid(place.user) != 0 || ::setuid(place.user) != 0)) ::_exit(126);
  if ((in >= 0 && ::dup2(in, STDIN_FILENO) < 0) || ::dup2(out, STDOUT_FILENO) < 0) ::_exit(126);
  ::execve(argv[0], argv.data(), envp.data());
  ::_exit(127);
}

std::vector<std::string> ProbeArgs(const std::vector<Probe>& probes) {
  std::vector<std::string> args;
  for (const auto& probe : probes) args.push_back(ProbeArg(probe));
  return args;
}

// Runs the probes in the probe tool, started in its place.
std::vector<int> ProbeIn(const std::string& tool, const Place& place, const std::vector<Probe>& probes) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::vector<int>(probes.size(), kOtherError);
  pid_t child = StartIn(tool, place, ProbeArgs(probes), -1, out[1]);
  ::close(out[1]);
  auto results = child > 0 ? ReadResults(out[0], probes.size()) : std::vector<int>(probes.size(), kOtherError);
  ::close(out[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return results;
}

// The broker as the native host runs it: started outside the own-process group in the client
// namespace as its user, it makes its spawn helper before it joins. On request it probes itself
// ('b') or from a child it starts, the probe tool ('c'): the probe tool's broker mode.
class Broker {
 public:
  Broker(const std::string& tool, const TestNetns& ns, const std::string& outside, std::vector<Probe> own,
         std::vector<Probe> child) {
    int commands[2], answers[2];
    if (::pipe2(commands, O_CLOEXEC) != 0) return;
    if (::pipe2(answers, O_CLOEXEC) != 0) {
      ::close(commands[0]);
      ::close(commands[1]);
      return;
    }
    std::vector<std::string> args{"--broker"};
    for (auto& arg : ProbeArgs(own)) args.push_back(std::move(arg));
    args.push_back("--");
    for (auto& arg : ProbeArgs(child)) args.push_back(std::move(arg));
    pid_ = StartIn(tool, {ns, outside, kBrokerUser}, args, commands[0], answers[1]);
    ::close(commands[0]);
    ::close(answers[1]);
    commands_ = UniqueFd(commands[1]);
    answers_ = UniqueFd(answers[0]);
    char ready = 0;
    ready_ = pid_ > 0 && ::read(answers_.get(), &ready, 1) == 1 && ready == 'r';
    sizes_ = {own.size(), child.size()};
  }
  ~Broker() {
    commands_.Reset();
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }
  std::vector<int> Probe(bool from_child) {
    char command = from_child ? 'c' : 'b';
    if (::write(commands_.get(), &command, 1) != 1) return {};
    return ReadResults(answers_.get(), from_child ? sizes_.second : sizes_.first);
  }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  UniqueFd commands_, answers_;
  std::pair<std::size_t, std::size_t> sizes_;
};

class FirewallTableTest : public FirewallTrafficTest {
 protected:
  void SetUp() override {
    FirewallTrafficTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const char* program = std::getenv("OSTREVANE_FIREWALL_PROBE");
    ASSERT_NE(program, nullptr) << "OSTREVANE_FIREWALL_PROBE names no probe tool";
    tool_.emplace(program);
    if (tool_->path().empty()) GTEST_SKIP() << "the probe tool cannot run as another user: " << tool_->why_not();
    ASSERT_TRUE(container_.ok() && LinkContainer());
    peers_.emplace(host_);
    // Before the firewall the container reaches the host over both families (neighbour
    // discovery on the fresh links may take a moment).
    const std::vector<Probe> sanity{kHostTcp, kHostDns, kHostDns6, kHostDns6Tcp};
    std::vector<int> results;
    for (int attempt = 0; attempt < 10 && results != std::vector<int>(sanity.size(), kReached); ++attempt) {
      results = ProbeIn(tool(), {container_, outside_}, sanity);
    }
    ASSERT_EQ(results, std::vector<int>(sanity.size(), kReached)) << "the container reaches the host before the firewall";
  }

  // Runs one row; it passes everything, or only DNS to the tunnel's server.
  void ExpectRow(const char* row, const char* own, std::uint16_t port, bool passes,
                 const std::function<std::vector<int>()>& probe) {
    auto& capture = peers_->capture;
    auto& closer = peers_->closer;
    capture.TakeIpPackets();
    closer.Take();
    DrainAdapter();
    Knocker knocker(host_, own, port);
    std::vector<int> results = probe();
    ASSERT_EQ(results.size(), std::size(kCellNames)) << row;
    for (std::size_t i = 0; i < results.size(); ++i) {
      bool expected = passes || i == kTunnelDnsCell;
      EXPECT_EQ(results[i] == kReached, expected) << row << ", " << kCellNames[i] << ": result " << results[i];
    }
    EXPECT_EQ(knocker.Connected(), passes) << row << ": inbound connection seen from the host";
    EXPECT_TRUE(SeenOnAdapter("198.18.0.1", IPPROTO_UDP, 53)) << row << ": tunnel DNS on the adapter";
    if (passes) {
      // We closed first: the peer's FIN and our last ACK (from TIME-WAIT) must pass.
      EXPECT_EQ(closer.Await(1, std::chrono::milliseconds(4 * kAnswerWaitMs)), std::vector<bool>{true})
          << row << ": peer reached CLOSED";
    } else {
      EXPECT_EQ(closer.Take(), std::vector<bool>{}) << row << ": a connection reached the closer";
      EXPECT_EQ(capture.TakeIpPackets(), 0) << row << ": packets reached the physical link";
    }
  }

  const std::string& tool() const { return tool_->path(); }

  // The test host's side of the link.
  struct Peers {
    explicit Peers(const TestNetns& host)
        : dns(host, "10.61.0.2", 53), dns6(host, "fd00:61::2", 53), port(host, "10.61.0.2", 8080),
          closer(host, "10.61.0.2", 8081), capture(host, "vh") {}
    Responder dns, dns6, port;
    Closer closer;
    LinkCapture capture;
  };
  std::optional<platform::process::testing::ProgramCopy> tool_;
  std::optional<Peers> peers_;
};

TEST_F(FirewallTableTest, OnlyTheBrokerItselfPassesAndForwardedTrafficKeepsToTheTunnel) {
  auto firewall = Firewall::NewSystem();
  Broker broker(tool(), client_, outside_, Cells("10.61.0.1", 9101), Cells("10.61.0.1", 9102));
  ASSERT_TRUE(broker.ready());
  ASSERT_TRUE(firewall->SetClientUser(std::to_string(kBrokerUser), broker.pid()));
  auto enabled = Enable(*firewall);
  ASSERT_TRUE(enabled) << enabled.error().Message();

  ExpectRow("broker", "10.61.0.1", 9101, true, [&] { return broker.Probe(false); });
  ExpectRow("child of the broker", "10.61.0.1", 9102, false, [&] { return broker.Probe(true); });
  ExpectRow("in the group as another user", "10.61.0.1", 9103, false, [&] {
    return ProbeIn(tool(), {client_, "", kOtherUser}, Cells("10.61.0.1", 9103));
  });
  ExpectRow("outside the group as root", "10.61.0.1", 9104, false, [&] {
    return ProbeIn(tool(), {client_, outside_}, Cells("10.61.0.1", 9104));
  });
  ExpectRow("container", "10.64.0.2", 9105, false, [&] {
    return ProbeIn(tool(), {container_, outside_}, Cells("10.64.0.2", 9105));
  });
}

TEST_F(FirewallTableTest, DoNotRestrictLeavesForwardingAlone) {
  auto firewall = Firewall::NewSystem();
  ASSERT_TRUE(client_.Within([&] { return firewall->EnableFirewall(adapter_->Luid(), true, {}); }));
  EXPECT_EQ(ProbeIn(tool(), {container_, outside_}, {kHostTcp, kHostDns, kHostDns6}),
            (std::vector<int>{kReached, kReached, kReached}));
}

// A program that takes the ports of one of our flows (the flow is still known to the kernel, and
// marked) gains nothing: packets from its socket meet the set as any other program's.
TEST_F(FirewallTrafficTest, ReusingTheTupleOfAnOwnFlowGainsNothing) {
  Responder host_port(host_, "10.61.0.2", 8080);
  auto firewall = Firewall::NewSystem();
  ASSERT_TRUE(Enable(*firewall));
  Probe fixed = kHostUdp;
  fixed.source_port = 40123;
  EXPECT_EQ(ProbeFrom(true, fixed), kReached);
  EXPECT_EQ(ProbeFrom(false, fixed), kRefused);
  EXPECT_EQ(ProbeFrom(true, fixed), kReached);
}

// The broker's HTTPS client made a pooled connection before the broker joined the group; that
// socket keeps its old cgroup, so once the firewall is up the next request must open a new one.
TEST_F(FirewallTrafficTest, BrokersHttpsRequestsWorkAcrossItsJoin) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("ostrevane-fw-https-" + std::to_string(::getpid()));
  fs::create_directories(dir / "htdocs");
  struct Cleanup {
    fs::path dir;
    ~Cleanup() { fs::remove_all(dir); }
  } cleanup{dir};
  std::ofstream(dir / "htdocs" / "index.html") << "relayed";
  std::ofstream(dir / "resolv.conf") << "nameserver 10.61.0.2\n";
  ASSERT_TRUE(ostrevane::testing::MakeTestCertificates(dir, "relay.example.test"));
  ASSERT_EQ(client_.Run("ip route add default via 10.61.0.2"), 0);
  std::string in_host = "--net=" + host_.path();
  ostrevane::testing::ChildProcess dns({"nsenter", in_host, "dnsmasq", "--no-daemon", "--no-resolv", "--no-hosts",
                                        "--bind-interfaces", "--pid-file=", "--listen-address=10.61.0.2",
                                        "--address=/relay.example.test/10.61.0.2"});
  ostrevane::testing::ChildProcess web({"nsenter", in_host, "nghttpd", "-a", "10.61.0.2", "-d", (dir / "htdocs").string(),
                                        "443", (dir / "server.key").string(), (dir / "server.pem").string()});
  ASSERT_TRUE(host_.Within([] {
    return ostrevane::testing::WaitForListener("10.61.0.2", 53) && ostrevane::testing::WaitForListener("10.61.0.2", 443);
  }));

  int to_broker[2], from_broker[2];
  ASSERT_TRUE(::pipe2(to_broker, O_CLOEXEC) == 0 && ::pipe2(from_broker, O_CLOEXEC) == 0);
  pid_t broker = ::fork();
  if (broker == 0) {
    if (!MoveTo(outside_) || !client_.Enter() || !BecomeUser(kBrokerUser)) ::_exit(1);
    network::PhysicalHTTPOptions options{.ca_file = (dir / "ca.pem").string()};
    options.discover.dns = {.resolved = false, .network_manager = false, .resolv_conf = dir / "resolv.conf",
                            .saved_resolv_conf = dir / "none"};
    options.discover.connection_uuid = false;
    auto https = network::NewPhysicalHTTPClient(std::chrono::seconds(5), options);
    if (!https) ::_exit(1);
    platform::http::Request request{.url = "https://relay.example.test/index.html"};
    char go;
    for (int round = 0; round < 2; ++round) {
      auto response = (*https)->Do(Context::Background(), request);
      char ok = response && response->body == "relayed" ? '1' : '0';
      if (::write(from_broker[1], &ok, 1) != 1 || (round == 0 && ::read(to_broker[0], &go, 1) != 1)) ::_exit(1);
    }
    ::_exit(0);
  }
  ::close(to_broker[0]);
  ::close(from_broker[1]);
  char before = 0, after = 0;
  ASSERT_EQ(::read(from_broker[0], &before, 1), 1);
  EXPECT_EQ(before, '1') << "a request before the firewall";
  auto firewall = Firewall::NewSystem();
  ASSERT_TRUE(firewall->SetClientUser(std::to_string(kBrokerUser), broker));
  ASSERT_TRUE(Enable(*firewall));
  ASSERT_EQ(::write(to_broker[1], "g", 1), 1);
  ASSERT_EQ(::read(from_broker[0], &after, 1), 1);
  EXPECT_EQ(after, '1') << "a request after the broker joined, with the firewall up";
  ::close(to_broker[1]);
  ::close(from_broker[0]);
  ::waitpid(broker, nullptr, 0);
}

}  // namespace
}  // namespace ostrevane::firewall
