// Our device against Debian's wireguard-go, configured with wg, across a veth pair between two
// namespaces: ns1 runs our device on a TUN, ns2 runs wireguard-go.

#include <arpa/inet.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/awg/device.h"
#include "platform/awg/linux/std_bind.h"
#include "platform/awg/linux/tun_device.h"
#include "platform/awg/netns_util.h"
#include "platform/awg/test_pair.h"

// Passed to posix_spawn so that the spawned shell inherits this process's environment.
extern char** environ;

namespace ostrevane::platform::awg {
namespace {

using testing::Hex;
using testing::Netns;
using testing::Sh;

class InteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing precondition skips the test instead of failing it.
    if (!testing::IsRoot()) GTEST_SKIP() << "needs root";
    if (!Sh("command -v wireguard-go") || !Sh("command -v wg")) GTEST_SKIP() << "needs wireguard-go and wg";
    ASSERT_TRUE(ns1_.ok() && ns2_.ok());
    // Both ends of the pair are created from ns1, and the v1 end is moved into ns2.
    ASSERT_TRUE(Sh(ns1_.Exec() + "ip link add v0 type veth peer name v1 netns " + ns2_.name()));
    ASSERT_TRUE(Sh(ns1_.Exec() + "ip addr add 192.168.77.1/24 dev v0") && Sh(ns1_.Exec() + "ip link set v0 up"));
    ASSERT_TRUE(Sh(ns2_.Exec() + "ip addr add 192.168.77.2/24 dev v1") && Sh(ns2_.Exec() + "ip link set v1 up"));
    our_key_ = GeneratePrivateKey();
    their_key_ = GeneratePrivateKey();
    key_file_ = "/tmp/" + testing::UniqueName("awgkey");
    // wg set reads the peer's private key from a file. TearDown deletes the file.
    std::ofstream(key_file_) << testing::Base64(their_key_) << "\n";  // wg reads base64 keys
    // The TUN is created inside ns1 so that it belongs there. An ASSERT inside the lambda only
    // leaves the lambda, so device_ is checked again afterwards.
    ns1_.Run([&] {
      auto tun = TunDevice::Create(tun_name_, 1420);
      ASSERT_TRUE(tun.has_value()) << tun.error().Message();
      tun_ = *tun;
      bind_ = std::make_shared<StdUdpBind>();
      device_ = Device::Create(tun_, bind_);
    });
    ASSERT_TRUE(device_);
    ASSERT_TRUE(Sh(ns1_.Exec() + "ip addr add 10.77.0.1/24 dev " + tun_name_));
    ASSERT_TRUE(Sh(ns1_.Exec() + "ip link set " + tun_name_ + " up"));
    std::ostringstream config;
    // Keys go to IpcSet in hex, while wg gets them in base64.
    config << "private_key=" << Hex(our_key_) << "\nlisten_port=51820\npublic_key=" << Hex(PublicKey(their_key_))
           << "\nendpoint=192.168.77.2:51821\nallowed_ip=10.77.0.2/32\n";
    ASSERT_TRUE(device_->IpcSet(config.str()).has_value());
    device_->DisableRoaming();
    // Brought up inside ns1 so that its sockets are opened in that namespace.
    ns1_.Run([&] { ASSERT_TRUE(device_->Up().has_value()); });
  }

  void TearDown() override {
    StopWireguardGo();
    if (device_) device_->Close();
    if (!key_file_.empty()) Sh("rm -f " + key_file_);
  }

  void StartWireguardGo(bool with_endpoint) {
    std::string cmd = "ip netns exec " + ns2_.name() + " wireguard-go -f " + wg_name_;
    const char* argv[] = {"sh", "-c", cmd.c_str(), nullptr};
    // exec replaces the shell, so the pid is wireguard-go's own.
    std::string exec_cmd = "exec " + cmd + " >/dev/null 2>&1";
    argv[2] = exec_cmd.c_str();
    ASSERT_EQ(posix_spawn(&wg_pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    bool up = false;
    // Polls up to 100 times at 50 ms, about 5 s, until both the interface and its control socket
    // exist, before configuring it with wg.
    for (int k = 0; k < 100 && !up; ++k) {
      up = Sh(ns2_.Exec() + "ip link show " + wg_name_) && Sh("test -S /var/run/wireguard/" + wg_name_ + ".sock");
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(up);
    std::string our_pub = testing::Base64(PublicKey(our_key_));
    std::string set = ns2_.Exec() + "wg set " + wg_name_ + " private-key " + key_file_ + " listen-port 51821 peer " +
                      our_pub + " allowed-ips 10.77.0.1/32";
    // With our endpoint and a 25-second persistent keepalive, wireguard-go can start the handshake
    // itself. Without it, our device must initiate.
    if (with_endpoint) set += " endpoint 192.168.77.1:51820 persistent-keepalive 25";
    ASSERT_TRUE(Sh(set));
    ASSERT_TRUE(Sh(ns2_.Exec() + "ip addr add 10.77.0.2/24 dev " + wg_name_));
    ASSERT_TRUE(Sh(ns2_.Exec() + "ip link set " + wg_name_ + " mtu 1420 up"));
  }

  void StopWireguardGo() {
    // Resetting wg_pid_ after waitpid lets TearDown call this again after a test already stopped
    // the process.
    if (wg_pid_ <= 0) return;
    kill(wg_pid_, SIGTERM);
    int status;
    waitpid(wg_pid_, &status, 0);
    wg_pid_ = 0;
  }


  std::string PeerValue(const std::string& key) {
    std::istringstream in(device_->IpcGet());
    std::string line;
    // Returns the first line with this key, which is the single peer's value, or an empty string
    // when the key is absent.
    while (std::getline(in, line))
      if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
    return {};
  }

  bool Ping(const Netns& from, const std::string& to) {
    // The result is ping's exit status for three echoes 0.2 s apart, each waited on for up to 3 s.
    return Sh(from.Exec() + "ping -c 3 -i 0.2 -W 3 " + to);
  }

  // Sends `bytes` over TCP from ns_from to addr:port in ns_to and checks they all arrive intact.
  void TcpTransfer(const Netns& server_ns, const Netns& client_ns, const char* addr, std::size_t bytes) {
    int listener = -1;
    // The listener is created in server_ns so that it binds there. accept works on the descriptor
    // from the server thread, which does not enter the namespace.
    server_ns.Run([&] {
      listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(5201);
      inet_pton(AF_INET, addr, &sa.sin_addr);
      int one = 1;
      setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
      ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
      ASSERT_EQ(listen(listener, 1), 0);
    });
    ASSERT_GE(listener, 0);
    std::size_t received = 0;
    std::uint64_t sum_in = 0, sum_out = 0;
    std::jthread server([&] {
      int c = accept(listener, nullptr, nullptr);
      std::vector<std::uint8_t> buf(65536);
      // Reads until the client closes. The rolling hash sum*31+byte depends on both the content
      // and the order of the bytes, so matching sums show the stream arrived intact and in order.
      for (ssize_t n; (n = read(c, buf.data(), buf.size())) > 0;) {
        for (ssize_t k = 0; k < n; ++k) sum_in = sum_in * 31 + buf[k];
        received += static_cast<std::size_t>(n);
      }
      close(c);
    });
    client_ns.Run([&] {
      int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(5201);
      inet_pton(AF_INET, addr, &sa.sin_addr);
      ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
      std::vector<std::uint8_t> buf(65536);
      std::size_t sent = 0;
      // A fixed-seed linear congruential generator produces the same stream on every run. Each
      // byte is bits 16 to 23 of the state.
      std::uint32_t x = 12345;
      while (sent < bytes) {
        std::size_t n = std::min(buf.size(), bytes - sent);
        for (std::size_t k = 0; k < n; ++k) {
          x = x * 1103515245 + 12345;
          buf[k] = static_cast<std::uint8_t>(x >> 16);
          sum_out = sum_out * 31 + buf[k];
        }
        ASSERT_EQ(write(s, buf.data(), n), static_cast<ssize_t>(n));
        sent += n;
      }
      close(s);
    });
    // Joined before checking, so received and sum_in are final.
    server.join();
    close(listener);
    EXPECT_EQ(received, bytes);
    EXPECT_EQ(sum_in, sum_out);
  }

  Netns ns1_, ns2_;
  std::string tun_name_ = testing::UniqueName("awt");
  std::string wg_name_ = testing::UniqueName("wgg");
  Key our_key_{}, their_key_{};
  std::string key_file_;
  std::shared_ptr<TunDevice> tun_;
  std::shared_ptr<StdUdpBind> bind_;
  std::unique_ptr<Device> device_;
  pid_t wg_pid_ = 0;
};

TEST_F(InteropTest, WeInitiateAndCarryPingAndTcp) {
  StartWireguardGo(false);
  ASSERT_TRUE(Ping(ns1_, "10.77.0.2"));
  EXPECT_NE(PeerValue("last_handshake_time_sec"), "0");
  auto rx = std::stoull(PeerValue("rx_bytes")), tx = std::stoull(PeerValue("tx_bytes"));
  EXPECT_GT(rx, 0u);
  EXPECT_GT(tx, 0u);
  // 4 << 20 is 4194304 bytes, sent as 64 writes of 65536. The first transfer leaves through our
  // device, and the second arrives through it.
  TcpTransfer(ns2_, ns1_, "10.77.0.2", 4 << 20);
  TcpTransfer(ns1_, ns2_, "10.77.0.1", 4 << 20);
  // Each counter must exceed its earlier value by more than the payload, since it also counts
  // headers and acknowledgements.
  EXPECT_GT(std::stoull(PeerValue("rx_bytes")), rx + (4 << 20));
  EXPECT_GT(std::stoull(PeerValue("tx_bytes")), tx + (4 << 20));
}

TEST_F(InteropTest, TheyInitiateAndReconnectAfterRestart) {
  StartWireguardGo(true);
  ASSERT_TRUE(Ping(ns2_, "10.77.0.1"));
  auto first = PeerValue("last_handshake_time_sec");
  EXPECT_NE(first, "0");
  StopWireguardGo();
  // The old interface is deleted so that the new process can create one under the same name.
  Sh(ns2_.Exec() + "ip link del " + wg_name_);
  StartWireguardGo(true);  // a fresh process: new session from its side
  ASSERT_TRUE(Ping(ns2_, "10.77.0.1"));
  // A ping from our side checks that our device also uses the session the restarted peer set up.
  ASSERT_TRUE(Ping(ns1_, "10.77.0.2"));
  TcpTransfer(ns1_, ns2_, "10.77.0.1", 1 << 20);
}

}  // namespace
}  // namespace ostrevane::platform::awg
