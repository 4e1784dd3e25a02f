// The clean-up a worker's start runs for a crashed predecessor, in a private machine
// (platform/netconfig/testing/private_machine.h): /run, /var/lib and the test's resolv.conf are
// the namespace's own, the tunnel lock and the backups at their real places.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/netconfig/testing/private_machine.h"
#include "platform/sync/lock_file.h"
#include "site-routing/internal/tunnel/system.h"

namespace ostrevane::tunnel {
namespace {

namespace fs = std::filesystem;

using platform::netconfig::testing::ReadWhole;

constexpr const char* kOriginal = "# the machine's own\nnameserver 192.0.2.53\n";
const std::vector<netaddr::Addr> kServers{netaddr::Addr::V4(198, 18, 0, 1)};

TEST(RestoreDnsAfterCrashTest, OnlyAWorkerThatGetsTheLockPutsTheOriginalBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  char tmpl[] = "/tmp/ostrevane-system-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path root = tmpl;
  fs::create_directories(root / "etc");
  const fs::path resolv = root / "etc" / "resolv.conf";
  platform::netconfig::testing::WithPrivateMachine(root / "etc", [&] {
    std::ofstream(resolv) << kOriginal;
    TunnelSystemOptions options;
    options.dns = {.resolv_conf = resolv.string(), .try_resolved = false};

    // A tunnel is up: its worker holds the lock and its resolv.conf is in place.
    auto tunnel_lock = platform::sync::TryLockTunnel(options.lock_folder);
    ASSERT_TRUE(tunnel_lock) << tunnel_lock.error().Message();
    auto dns = platform::netconfig::NewResolvConfDns(options.dns);
    ASSERT_TRUE(dns->SetDnsServers(7, kServers));
    const std::string ours = ReadWhole(resolv);
    const std::string backup = options.dns.backup_folder + "/resolv.conf.orig";
    ASSERT_EQ(ReadWhole(backup), kOriginal);

    // A second worker starts (another user's, or a second client's) and leaves both alone.
    ASSERT_TRUE(RestoreDnsAfterCrash(options));
    EXPECT_EQ(ReadWhole(resolv), ours);
    EXPECT_EQ(ReadWhole(backup), kOriginal);

    // The first worker is killed outright: the kernel drops its lock, nothing else happens. The
    // next worker's start gets the lock and puts the original back.
    dns.reset();
    tunnel_lock->Release();
    ASSERT_TRUE(RestoreDnsAfterCrash(options));
    EXPECT_EQ(ReadWhole(resolv), kOriginal);
    EXPECT_FALSE(fs::exists(backup));
    // And it gave the lock up again.
    EXPECT_TRUE(platform::sync::TryLockTunnel(options.lock_folder));
  });
  fs::remove_all(root);
}

}  // namespace
}  // namespace ostrevane::tunnel
