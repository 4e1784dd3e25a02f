// The whole adapter side of a connection in a namespace, as the tunnel manager builds and tears
// it down: adapter, addresses, DNS (the resolv.conf backend, over a bind-mounted copy in a private
// mount namespace), firewall and routes; then the traffic rules; then nothing may be left.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/netconfig/write_interface.h"
#include "platform/netconfig/write_routes.h"
#include "platform/tun/adapter.h"
#include "site-routing/internal/firewall/firewall.h"
#include "site-routing/internal/firewall/traffic_testing.h"
#include "site-routing/internal/tunnel/adapter_config.h"
#include "site-routing/internal/tunnel/packet_session.h"

namespace ostrevane::tunnel {
namespace {

namespace fs = std::filesystem;
using namespace firewall::testing;

constexpr const char* kOriginalResolvConf = "nameserver 10.61.0.2\nsearch lab.example\n";

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Waits for a packet on the session that matches; skips the others.
bool ReadUntil(PacketSession& session, const char* dst, int protocol, std::uint16_t port) {
  // 65535 bytes holds the largest IP packet.
  std::vector<std::uint8_t> buf(65535);
  // At most 64 packets are read; packets that do not match are skipped.
  for (int i = 0; i < 64; ++i) {
    auto n = session.Read(buf);
    if (!n) return false;
    if (IsIpv4To(buf.data(), *n, dst, protocol, port)) return true;
  }
  return false;
}

class AdapterIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Creating namespaces, adapters and mounts needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ASSERT_TRUE(client_.ok() && host_.ok());
    ASSERT_TRUE(LinkClientToHost(client_, host_));
    char tmpl[] = "/tmp/ostrevane-adapter-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // This copy is later bind-mounted over /etc/resolv.conf.
    std::ofstream(root_ / "resolv.conf") << kOriginalResolvConf;
    outside_ = Cgroup2Dir();
  }
  void TearDown() override {
    // root_ stays empty when SetUp skipped before mkdtemp.
    if (!root_.empty()) fs::remove_all(root_);
  }

  TestNetns client_{"ai"};
  TestNetns host_{"ah"};
  fs::path root_;
  std::string outside_;
};

TEST_F(AdapterIntegrationTest, BringsUpHoldsTrafficAndLeavesNothingBehind) {
  Responder dns(host_, "10.61.0.2", 53), web(host_, "10.61.0.2", 8080), stub(client_, "127.0.0.53", 53);
  auto firewall = firewall::Firewall::NewSystem();
  // The thread is joined at once, so an ASSERT failure inside it leaves only the lambda.
  std::jthread([&] {
    // This thread alone sees the copy over /etc/resolv.conf, and it works in the client namespace.
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
    // The mounts are made private first, so the bind mount does not propagate outside this
    // namespace.
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    ASSERT_EQ(::mount((root_ / "resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(Read("/etc/resolv.conf"), kOriginalResolvConf);
    ASSERT_TRUE(client_.Enter());
    // With try_resolved false the resolv.conf backend is used; its backup and shared folders live
    // under the temp directory.
    auto dns_backend = platform::netconfig::NewResolvConfDns(
        {.backup_folder = (root_ / "lib").string(), .shared_folder = (root_ / "run").string(), .try_resolved = false});

    auto adapter = platform::tun::CreateAdapter();
    ASSERT_TRUE(adapter) << adapter.error().Message();
    std::uint64_t luid = (*adapter)->Luid();
    std::vector<netaddr::Prefix> addresses{*netaddr::Prefix::Parse("10.8.0.2/32")};
    auto configured = configureAdapter(luid, addresses, 1420, *dns_backend);
    ASSERT_TRUE(configured) << configured.error().Message();
    std::vector<netaddr::Addr> servers{AdapterDnsServer()};
    auto enabled = firewall->EnableFirewall(luid, false, servers);
    ASSERT_TRUE(enabled) << enabled.error().Message();
    std::vector<netaddr::Prefix> routes{*netaddr::Prefix::Parse("0.0.0.0/0")};
    ASSERT_TRUE(installRoutes(luid, routes));
    auto session = PacketSession::Start(**adapter);
    ASSERT_TRUE(session);
    // The DNS backend must have written the adapter's server into the mounted file.
    EXPECT_NE(Read("/etc/resolv.conf").find("nameserver 198.18.0.1"), std::string::npos);

    // Other programs: only the tunnel, DNS to 198.18.0.1 and loopback DNS.
    EXPECT_EQ(ProbeFrom(client_, outside_, false, kHostDns), kRefused);
    EXPECT_EQ(ProbeFrom(client_, outside_, false, kHostTcp), kNoAnswer);
    EXPECT_EQ(ProbeFrom(client_, outside_, false, kLoopbackDns), kReached);
    EXPECT_EQ(ProbeFrom(client_, outside_, false, kTunnelDns), kReached);
    EXPECT_TRUE(ReadUntil(**session, "198.18.0.1", IPPROTO_UDP, 53));
    EXPECT_EQ(ProbeFrom(client_, outside_, false, {"192.0.2.80", 80, true, false}), kReached);
    EXPECT_TRUE(ReadUntil(**session, "192.0.2.80", IPPROTO_TCP, 80));
    // The native host's own processes reach the physical network.
    EXPECT_EQ(ProbeFrom(client_, outside_, true, kHostDns), kReached);
    EXPECT_EQ(ProbeFrom(client_, outside_, true, kHostTcp), kReached);

    // The manager's teardown.
    (*session)->Close();
    // Clearing the DNS servers must restore the original resolv.conf, which is checked after the
    // firewall closes.
    EXPECT_TRUE(dns_backend->SetDnsServers(static_cast<std::uint32_t>(luid), {}));
    EXPECT_TRUE(platform::netconfig::FlushRoutes(static_cast<std::uint32_t>(luid)));
    EXPECT_TRUE(platform::netconfig::FlushAddresses(static_cast<std::uint32_t>(luid)));
    // The session is released before the adapter it reads from.
    session->reset();
    adapter->reset();
    firewall->CloseSession();
    EXPECT_EQ(Read("/etc/resolv.conf"), kOriginalResolvConf);
  }).join();

  EXPECT_NE(client_.Run("ip link show dev Ostrevane >/dev/null 2>&1"), 0);
  EXPECT_NE(client_.Run("nft list table inet ostrevane >/dev/null 2>&1"), 0);
  EXPECT_EQ(client_.Output("ip route show | grep -v 10.61.0.0/24"), "");
  EXPECT_TRUE(fs::is_empty(root_ / "run"));
  EXPECT_EQ(Read(root_ / "resolv.conf"), kOriginalResolvConf);
  // With the firewall gone, TCP to the host gets through again.
  EXPECT_EQ(ProbeFrom(client_, outside_, false, kHostTcp), kReached);
}

}  // namespace
}  // namespace ostrevane::tunnel
