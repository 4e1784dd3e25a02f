// The filter set against a real kernel: a client namespace with the adapter and a veth link to a
// test host namespace. Probes run in child processes, either inside the worker's own-process
// cgroup (as the native host's sockets are) or moved out of it (any other program).

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/base/unique_fd.h"
#include "platform/netaddr/netaddr.h"
#include "platform/tun/adapter.h"
#include "platform/tun/netns_testing.h"
#include "site-routing/internal/firewall/firewall.h"

namespace ostrevane::firewall {
namespace {

using testing::TestNetns;
namespace tun = platform::tun;

enum ProbeResult { kReached = 0, kRefused = 1, kNoAnswer = 2, kOtherError = 3 };

struct Probe {
  const char* addr;
  std::uint16_t port;
  bool tcp;
  bool await_answer;  // false: being sent is enough (the packet is checked on the adapter)
};

netaddr::AddrPort::Sockaddr SockaddrOf(const Probe& probe) {
  return *netaddr::AddrPort(*netaddr::Addr::Parse(probe.addr), probe.port).ToSockaddr();
}

// Runs in the probing child; only system calls.
int RunProbe(const Probe& probe) {
  auto sa = SockaddrOf(probe);
  UniqueFd fd(::socket(sa.storage.ss_family, (probe.tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK, 0));
  if (!fd) return kOtherError;
  if (probe.tcp) {
    if (::connect(fd.get(), sa.get(), sa.length) == 0) return kReached;
    if (errno == EPERM) return kRefused;
    if (errno != EINPROGRESS) return kOtherError;
    if (!probe.await_answer) return kReached;
    pollfd p{.fd = fd.get(), .events = POLLOUT};
    if (::poll(&p, 1, 1500) != 1) return kNoAnswer;
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    return err == 0 ? kReached : kOtherError;
  }
  if (::sendto(fd.get(), "q", 1, 0, sa.get(), sa.length) != 1) return errno == EPERM ? kRefused : kOtherError;
  if (!probe.await_answer) return kReached;
  pollfd p{.fd = fd.get(), .events = POLLIN};
  if (::poll(&p, 1, 1500) != 1) return kNoAnswer;
  char answer;
  return ::recv(fd.get(), &answer, 1, 0) == 1 ? kReached : kNoAnswer;
}

std::string Cgroup2Dir() {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line, mount;
  while (std::getline(mounts, line)) {
    if (line.find(" - cgroup2 ") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string skip;
    fields >> skip >> skip >> skip >> skip >> mount;
    break;
  }
  std::ifstream own("/proc/self/cgroup");
  while (std::getline(own, line)) {
    if (line.starts_with("0::")) return mount + (line == "0::/" ? "" : line.substr(3));
  }
  return mount;
}

// A host that answers one byte to every UDP datagram and accepts TCP, until destroyed.
class Responder {
 public:
  Responder(const TestNetns& ns, const char* addr, std::uint16_t port) {
    ns.Within([&] {
      auto sa = *netaddr::AddrPort(*netaddr::Addr::Parse(addr), port).ToSockaddr();
      udp_ = UniqueFd(::socket(sa.storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
      tcp_ = UniqueFd(::socket(sa.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
      int one = 1;
      ::setsockopt(tcp_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      EXPECT_EQ(::bind(udp_.get(), sa.get(), sa.length), 0) << addr;
      EXPECT_EQ(::bind(tcp_.get(), sa.get(), sa.length), 0) << addr;
      EXPECT_EQ(::listen(tcp_.get(), 16), 0);
    });
    thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
  }

 private:
  void Serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd p{.fd = udp_.get(), .events = POLLIN};
      if (::poll(&p, 1, 50) != 1) continue;
      sockaddr_storage from{};
      socklen_t len = sizeof from;
      char byte;
      if (::recvfrom(udp_.get(), &byte, 1, 0, reinterpret_cast<sockaddr*>(&from), &len) == 1) {
        ::sendto(udp_.get(), "a", 1, 0, reinterpret_cast<sockaddr*>(&from), len);
      }
    }
  }

  UniqueFd udp_, tcp_;
  std::jthread thread_;
};

class FirewallTrafficTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ASSERT_TRUE(client_.ok() && host_.ok());
    outside_ = Cgroup2Dir();
    ASSERT_EQ(client_.Run("ip link add vc type veth peer name vh netns " + host_.name() +
                          " && ip addr add 10.61.0.1/24 dev vc && ip addr add fd00:61::1/64 dev vc nodad"
                          " && ip link set vc up"), 0);
    ASSERT_EQ(host_.Run("ip addr add 10.61.0.2/24 dev vh && ip addr add fd00:61::2/64 dev vh nodad"
                        " && ip link set vh up"), 0);
    auto adapter = client_.Within([] { return tun::CreateAdapter(); });
    ASSERT_TRUE(adapter) << adapter.error().Message();
    adapter_ = std::move(*adapter);
    ASSERT_EQ(client_.Run("ip addr add 10.62.0.2/32 dev Ostrevane && ip link set Ostrevane up"
                          " && ip route add 198.18.0.0/15 dev Ostrevane && ip route add 10.63.0.0/24 dev Ostrevane"), 0);
    auto session = adapter_->StartSession(tun::kRingCapacity);
    ASSERT_TRUE(session);
    session_ = std::move(*session);
  }

  // Forks a child that probes from the client namespace, inside or outside the own-process group.
  int ProbeFrom(bool inside, const Probe& probe) {
    std::string outside_procs = outside_ + "/cgroup.procs";
    pid_t child = ::fork();
    if (child == 0) {
      if (!inside) {
        int fd = ::open(outside_procs.c_str(), O_WRONLY);
        if (fd < 0 || ::write(fd, "0\n", 2) != 2) ::_exit(kOtherError);
      }
      if (!client_.Enter()) ::_exit(kOtherError);
      ::_exit(RunProbe(probe));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : kOtherError;
  }

  // True when an IPv4 packet of `protocol` to `dst`:`port` came out of the adapter.
  bool SeenOnAdapter(const char* dst, int protocol, std::uint16_t port) {
    std::array<std::byte, 2048> buf;
    pollfd p{.fd = session_->ReadWaitFd(), .events = POLLIN};
    while (::poll(&p, 1, 2000) == 1) {
      auto n = session_->Receive(buf);
      if (!n || *n < 24) continue;
      auto* b = reinterpret_cast<unsigned char*>(buf.data());
      char to[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, b + 16, to, sizeof to);
      int ihl = (b[0] & 0x0f) * 4;
      if ((b[0] >> 4) == 4 && b[9] == protocol && std::string(to) == dst && ((b[ihl + 2] << 8) | b[ihl + 3]) == port) {
        return true;
      }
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

const Probe kHostDns{"10.61.0.2", 53, false, true};
const Probe kHostDnsTcp{"10.61.0.2", 53, true, true};
const Probe kHostDns6{"fd00:61::2", 53, false, true};
const Probe kHostTcp{"10.61.0.2", 8080, true, true};
const Probe kTunnelDns{"198.18.0.1", 53, false, false};
const Probe kTunnelTcp{"10.63.0.9", 80, true, false};
const Probe kLoopbackDns{"127.0.0.53", 53, false, true};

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
