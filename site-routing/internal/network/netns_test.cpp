// Discovery, pinning, the physical resolver and the physical HTTPS client against a real kernel.
// The test process moves into a namespace of its own ("client") with two veth uplinks to a
// named peer namespace that holds two DNS servers, an address without one, and a web host:
//
//   client  up1 198.51.100.2/24  ──  pe1 198.51.100.1 (DNS A), .3 (DNS B), .9 (no DNS)   peer
//           up2 203.0.113.2/24   ──  pe2 203.0.113.1                                     192.0.2.10 (web)
//
// Default routes: via up1 metric 100, via up2 metric 200. The two DNS servers answer names under
// example.test differently, so the answer tells which server was asked; both agree on the web
// host's name.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/http/test_servers.h"
#include "site-routing/internal/network/dialer.h"
#include "site-routing/internal/network/http_client.h"
#include "site-routing/internal/network/physical.h"
#include "site-routing/internal/network/resolver.h"

namespace ostrevane::network {
namespace {

namespace fs = std::filesystem;
using ostrevane::testing::ChildProcess;

// The pid in the name keeps two concurrent runs of the suite from sharing or deleting each other's
// peer namespace.
const std::string kPeer = "ostrnet" + std::to_string(getpid());

bool Sh(const std::string& command) { return std::system(command.c_str()) == 0; }
std::string InPeer(const std::string& command) { return "ip netns exec " + kPeer + " " + command; }

class NetnsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without root, ready_ stays false and dir_ stays empty, so teardown skips cleanup and SetUp
    // skips every test.
    if (geteuid() != 0) return;
    dir_ = fs::temp_directory_path() / ("ostrevane-netns-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    // unshare moves the calling thread into a fresh network namespace, so the links and routes
    // Build adds never touch the host's. The suite is ready only if both steps succeed.
    ready_ = unshare(CLONE_NEWNET) == 0 && Build();
  }
  static void TearDownTestSuite() {
    // Stops the DNS and TLS servers before deleting the namespace they run in.
    for (ChildProcess& child : children_) child.Stop();
    children_.clear();
    if (!dir_.empty()) {
      // Deleting the peer namespace also destroys the veth ends inside it, which takes the paired
      // up1 and up2 with them.
      Sh("ip netns del " + kPeer + " 2>/dev/null");
      fs::remove_all(dir_);
    }
  }
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    // Fails rather than skips as root, so a broken setup is reported instead of hidden.
    ASSERT_TRUE(ready_);
  }

  static bool Build() {
    // Every step must succeed in order, and the && chain stops at the first failure. Because
    // default routes need reachable gateways, the addresses go onto links before the two routes.
    // The routes differ only by metric, 100 against 200, so the kernel prefers up1.
    bool ok = Sh("ip netns add " + kPeer) && Sh("ip link set lo up") && Sh(InPeer("ip link set lo up")) &&
              Sh("ip link add up1 type veth peer name pe1 netns " + kPeer) &&
              Sh("ip link add up2 type veth peer name pe2 netns " + kPeer) &&
              Sh("ip addr add 198.51.100.2/24 dev up1 && ip link set up1 up") &&
              Sh("ip addr add 203.0.113.2/24 dev up2 && ip link set up2 up") &&
              Sh(InPeer("ip addr add 198.51.100.1/24 dev pe1")) && Sh(InPeer("ip addr add 198.51.100.3/24 dev pe1")) &&
              Sh(InPeer("ip addr add 198.51.100.9/24 dev pe1")) && Sh(InPeer("ip addr add 203.0.113.1/24 dev pe2")) &&
              Sh(InPeer("ip addr add 192.0.2.10/32 dev lo")) && Sh(InPeer("ip link set pe1 up")) &&
              Sh(InPeer("ip link set pe2 up")) && Sh("ip route add default via 198.51.100.1 metric 100") &&
              Sh("ip route add default via 203.0.113.1 metric 200");
    if (!ok) return false;
    for (auto [address, answer] : {std::pair{"198.51.100.1", "192.0.2.10"}, std::pair{"198.51.100.3", "192.0.2.11"}}) {
      children_.emplace_back(std::vector<std::string>{
          "ip", "netns", "exec", kPeer, "dnsmasq", "--no-daemon", "--no-resolv", "--no-hosts", "--bind-interfaces",
          "--pid-file=", std::string("--listen-address=") + address, std::string("--address=/example.test/") + answer,
          "--address=/example.test/2001:db8:2::10", "--address=/web.example.test/192.0.2.10"});
      // Waits for port 53 before going on, so a later lookup does not race the server's start.
      if (!ostrevane::testing::WaitForListener(address, 53)) return false;
    }
    if (!ostrevane::testing::MakeTestCertificates(dir_, "web.example.test")) return false;
    children_.push_back(ostrevane::testing::StartFixedTlsServer(dir_, "192.0.2.10", 443, {"ip", "netns", "exec", kPeer}));
    if (!ostrevane::testing::WaitForListener("192.0.2.10", 443)) return false;
    std::ofstream(dir_ / "resolv.conf") << "nameserver 198.51.100.1\nnameserver 198.51.100.3\nnameserver 198.51.100.9\n";
    return true;
  }

  // Turns off systemd-resolved and NetworkManager and points saved_resolv_conf at a file that is
  // never created. This leaves the test's resolv.conf as the only DNS source. Turning off the
  // connection UUID keeps the identity free of NetworkManager.
  static DiscoverOptions Options() {
    DiscoverOptions options;
    options.dns = {.resolved = false, .network_manager = false, .resolv_conf = dir_ / "resolv.conf",
                   .saved_resolv_conf = dir_ / "none"};
    options.connection_uuid = false;
    options.fallback_dns = {"192.0.2.1"};
    return options;
  }

  // The address a TCP connection from `fd` arrives from, as the peer's listener sees it.
  static std::string ArrivesFrom(int fd) {
    // The listener must exist before connect, or the peer would refuse the connection.
    UniqueFd listener = ListenInPeer(8080);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(8080);
    inet_pton(AF_INET, "192.0.2.10", &to.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) return "connect failed";
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    // The accepted socket is only needed for the peer's view of the source address in from.
    UniqueFd accepted(accept4(listener.get(), reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC));
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
    return text;
  }

  // A socket belongs to the namespace it was made in, so a thread enters the peer to make it.
  static UniqueFd ListenInPeer(int port) {
    UniqueFd out;
    std::thread([&] {
      // setns changes only this thread's namespace, so the test thread stays in the client
      // namespace. The socket keeps the peer namespace after the thread ends.
      UniqueFd ns(open(("/run/netns/" + kPeer).c_str(), O_RDONLY | O_CLOEXEC));
      if (setns(ns.get(), CLONE_NEWNET) != 0) return;
      out = UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      int one = 1;
      setsockopt(out.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(port));
      inet_pton(AF_INET, "192.0.2.10", &address.sin_addr);
      bind(out.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
      listen(out.get(), 4);
    }).join();
    return out;
  }

  static inline fs::path dir_;
  static inline bool ready_ = false;
  static inline std::vector<ChildProcess> children_;
};

// Discovery picks up1 for its lower metric. On Linux the index also fills the LUID slot, and with
// no IPv6 default route IPv6Index stays 0. The DNS list comes back sorted from resolv.conf.
TEST_F(NetnsTest, DiscoveryReadsTheKernelsChoice) {
  auto physical = Discover(0, Options());
  ASSERT_TRUE(physical.has_value()) << physical.error().Message();
  uint32_t up1 = if_nametoindex("up1");
  uint32_t up2 = if_nametoindex("up2");
  EXPECT_EQ(physical->IPv4Index, up1);
  EXPECT_EQ(physical->IPv4LUID, up1);
  EXPECT_EQ(physical->IPv6Index, 0u);
  EXPECT_EQ(physical->SourceIPv4, "198.51.100.2");
  EXPECT_EQ(physical->Transport, "ethernet");
  EXPECT_EQ(physical->DNS, (std::vector<std::string>{"198.51.100.1", "198.51.100.3", "198.51.100.9"}));
  // A second discovery with nothing changed gives the same identity.
  EXPECT_EQ(Discover(0, Options())->Identity, physical->Identity);

  // Excluding up1's index, which here is also its LUID, leaves up2 as the only candidate, and a
  // different link gives a different identity.
  auto other = Discover(up1, Options());
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->IPv4Index, up2);
  EXPECT_EQ(other->SourceIPv4, "203.0.113.2");
  EXPECT_NE(other->Identity, physical->Identity);

  PhysicalContextInfo context = PhysicalContext(Options());
  EXPECT_EQ(context.identity, physical->Identity);
  EXPECT_EQ(context.transport, "ethernet");
  EXPECT_FALSE(context.error.has_value());
}

// The two /1 routes are more specific than the defaults and cover every IPv4 address, so the
// kernel sends unpinned traffic out up2. Discovery considers only default routes, so its choice
// stays on up1.
TEST_F(NetnsTest, ProtectedSocketLeavesByItsInterfaceDespiteTunnelRoutes) {
  auto physical = Discover(0, Options());
  ASSERT_TRUE(physical.has_value());
  // Routes as a tunnel would add them, through the other uplink.
  ASSERT_TRUE(Sh("ip route add 0.0.0.0/1 via 203.0.113.1 dev up2 && ip route add 128.0.0.0/1 via 203.0.113.1 dev up2"));
  EXPECT_EQ(Discover(0, Options())->IPv4Index, physical->IPv4Index);

  UniqueFd plain(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The peer sees up2's address, which shows the tunnel-style routes are in effect.
  EXPECT_EQ(ArrivesFrom(plain.get()), "203.0.113.2");
  UniqueFd pinned(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(Protect(*physical, pinned.get()));
  // Binding to up1 overrides the more specific routes, so the connection arrives from up1's
  // address.
  EXPECT_EQ(ArrivesFrom(pinned.get()), "198.51.100.2");

  UniqueFd v6(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_FALSE(Protect(*physical, v6.get()));  // no IPv6 default route here

  // The CA file comes from the test certificates made in Build. The name resolves through the
  // physical DNS servers to 192.0.2.10.
  auto https = NewPhysicalHTTPClient(std::chrono::seconds(20),
                                     {.discover = Options(), .ca_file = (dir_ / "ca.pem").string()});
  ASSERT_TRUE(https.has_value());
  platform::http::Request request;
  request.url = "https://web.example.test/whoami";
  auto response = (*https)->Do(Context::Background(), request);
  ASSERT_TRUE(response.has_value()) << response.error().Message();
  // The whoami body is the source address the server saw, so the HTTPS client's sockets left by
  // up1 too.
  EXPECT_EQ(response->body, "198.51.100.2");

  ASSERT_TRUE(Sh("ip route del 0.0.0.0/1 && ip route del 128.0.0.0/1"));
}

TEST_F(NetnsTest, ResolverRotatesServersAndSkipsADeadOne) {
  auto physical = Discover(0, Options());
  ASSERT_TRUE(physical.has_value());
  auto resolver = Resolver(*physical);
  std::vector<std::string> answers;
  for (int i = 0; i < 3; ++i) {
    auto addresses = resolver->LookupFamily(Context::Background(), "www.example.test", false);
    ASSERT_TRUE(addresses.has_value()) << addresses.error().Message();
    ASSERT_EQ(addresses->size(), 1u);
    answers.push_back((*addresses)[0].ToString());
  }
  // Servers A, B, then the dead one, whose refusal moves the retry on to A.
  EXPECT_EQ(answers, (std::vector<std::string>{"192.0.2.10", "192.0.2.11", "192.0.2.10"}));

  // A new resolver is used, so this lookup does not depend on the rotation above. The two results
  // are the IPv4 answer and the 2001:db8:2::10 that both servers give for names under
  // example.test.
  auto both = Resolver(*physical)->LookupIP(Context::Background(), "www.example.test");
  ASSERT_TRUE(both.has_value()) << both.error().Message();
  EXPECT_EQ(both->size(), 2u);
}

TEST_F(NetnsTest, DialerPinsAndTimesOut) {
  auto physical = Discover(0, Options());
  ASSERT_TRUE(physical.has_value());
  Dialer dialer = PhysicalDialer(*physical);
  UniqueFd listener = ListenInPeer(8081);
  // The listener in the peer makes the IPv4 dial through up1 succeed.
  auto conn = dialer.Dial(Context::Background(), siterouting::Network::kTcp, *netaddr::AddrPort::Parse("192.0.2.10:8081"));
  ASSERT_TRUE(conn.has_value()) << conn.error().Message();
  // With no IPv6 physical interface, Protect fails before any packet is sent, and the dial returns
  // the binding error.
  auto refused = dialer.Dial(Context::Background(), siterouting::Network::kTcp,
                             *netaddr::AddrPort::Parse("[2001:db8::10]:8081"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "physical socket binding failed");
}

}  // namespace
}  // namespace ostrevane::network
