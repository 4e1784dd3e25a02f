// The resolv.conf backend runs only in a private mount namespace of a test thread: the machine's
// own /etc/resolv.conf is covered there by a bind-mounted copy before anything writes to it, or
// the test's resolv.conf lives in a private machine (private_machine.h) with /run and /var/lib of
// its own.

#include "platform/netconfig/write_dns.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/netconfig/testing/private_machine.h"

namespace ostrevane::platform::netconfig {
namespace {

namespace fs = std::filesystem;

using testing::ReadWhole;

void Write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// As NetworkManager writes resolv.conf: a new file beside it, renamed over it.
void RenameOver(const fs::path& path, const std::string& bytes) {
  fs::path temp = path.parent_path() / ".resolv.conf.NetworkManager";
  Write(temp, bytes);
  fs::rename(temp, path);
}

const std::vector<netaddr::Addr> kServers{netaddr::Addr::V4(198, 18, 0, 1)};
constexpr const char* kOriginal = "# test original\nnameserver 192.0.2.53\noptions edns0 trust-ad\n\n\t";

class ResolvConfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    char tmpl[] = "/tmp/ostrevane-dns-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    options_.backup_folder = (root_ / "lib").string();
    options_.shared_folder = (root_ / "run").string();
    options_.try_resolved = false;
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }

  // Runs fn on a thread in a private mount namespace where /etc/resolv.conf is a copy holding
  // kOriginal; fn does not run when the copy could not be put in place.
  template <typename F>
  void WithPrivateResolvConf(F&& fn) {
    Write(root_ / "copy", kOriginal);
    std::jthread([&] {
      ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
      ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
      ASSERT_EQ(::mount((root_ / "copy").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0);
      ASSERT_EQ(ReadWhole("/etc/resolv.conf"), kOriginal);
      fn();
    }).join();
  }

  // Runs fn in a private machine (private_machine.h) with a resolv.conf at resolv_ holding
  // kOriginal; options_ are the defaults but for that file.
  template <typename F>
  void WithPrivateMachine(F&& fn) {
    resolv_ = root_ / "etc" / "resolv.conf";
    fs::create_directories(root_ / "etc");
    testing::WithPrivateMachine(root_ / "etc", [&] {
      Write(resolv_, kOriginal);
      options_ = DnsOptions{.resolv_conf = resolv_.string(), .try_resolved = false};
      fn();
    });
  }

  fs::path root_;
  fs::path resolv_;
  DnsOptions options_;
};

TEST_F(ResolvConfTest, MountedResolvConfComesBackExactlyAfterTeardown) {
  WithPrivateResolvConf([&] {
    auto dns = NewResolvConfDns(options_);
    ASSERT_TRUE(dns->SetDnsServers(7, kServers));
    std::string ours = ReadWhole("/etc/resolv.conf");
    EXPECT_NE(ours.find("nameserver 198.18.0.1\n"), std::string::npos);
    EXPECT_EQ(ours.find("192.0.2.53"), std::string::npos);
    // Setting again while ours is in place keeps the original as the backup.
    ASSERT_TRUE(dns->SetDnsServers(7, kServers));
    ASSERT_TRUE(dns->SetDnsServers(7, {}));
    EXPECT_EQ(ReadWhole("/etc/resolv.conf"), kOriginal);
    EXPECT_TRUE(fs::is_empty(options_.backup_folder));
  });
  EXPECT_EQ(ReadWhole(root_ / "copy"), kOriginal);
}

TEST_F(ResolvConfTest, MountedResolvConfComesBackAfterACrash) {
  WithPrivateResolvConf([&] {
    ASSERT_TRUE(NewResolvConfDns(options_)->SetDnsServers(7, kServers));
    // The worker died here: nothing cleared the servers. The next start puts the original back.
    ASSERT_NE(ReadWhole("/etc/resolv.conf"), kOriginal);
    ASSERT_TRUE(RestoreResolvConfAfterCrash(options_));
    EXPECT_EQ(ReadWhole("/etc/resolv.conf"), kOriginal);
    EXPECT_TRUE(RestoreResolvConfAfterCrash(options_));  // nothing left to do
    EXPECT_EQ(ReadWhole("/etc/resolv.conf"), kOriginal);
  });
}

TEST_F(ResolvConfTest, PlainFileAndLinkAreReplacedAndPutBack) {
  WithPrivateResolvConf([&] {
    fs::path file = root_ / "etc-resolv.conf";
    Write(file, kOriginal);
    ::chmod(file.c_str(), 0640);
    options_.resolv_conf = file.string();
    ASSERT_TRUE(NewResolvConfDns(options_)->SetDnsServers(7, kServers));
    EXPECT_NE(ReadWhole(file), kOriginal);
    ASSERT_TRUE(RestoreResolvConfAfterCrash(options_));
    EXPECT_EQ(ReadWhole(file), kOriginal);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));

    // A link to a resolver's file is replaced as a link: the resolver's file is never written.
    fs::path target = root_ / "stub-resolv.conf";
    Write(target, kOriginal);
    fs::remove(file);
    fs::create_symlink(target, file);
    auto dns = NewResolvConfDns(options_);
    ASSERT_TRUE(dns->SetDnsServers(7, kServers));
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(ReadWhole(target), kOriginal);
    ASSERT_TRUE(dns->SetDnsServers(7, {}));
    ASSERT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(fs::read_symlink(file), target);
  });
}

TEST_F(ResolvConfTest, MissingResolvConfIsMissingAgainAfterwards) {
  WithPrivateResolvConf([&] {
    options_.resolv_conf = (root_ / "none.conf").string();
    auto dns = NewResolvConfDns(options_);
    ASSERT_TRUE(dns->SetDnsServers(7, kServers));
    EXPECT_TRUE(fs::exists(options_.resolv_conf));
    ASSERT_TRUE(dns->SetDnsServers(7, {}));
    EXPECT_FALSE(fs::exists(options_.resolv_conf));
  });
}

TEST_F(ResolvConfTest, TheOriginalOutlivesACrashAndAReboot) {
  WithPrivateMachine([&] {
    ::chmod(resolv_.c_str(), 0640);
    ASSERT_TRUE(NewResolvConfDns(options_)->SetDnsServers(7, kServers));
    // The backup is on disk in root's own folder; readers that are not root see the copy.
    EXPECT_EQ(ReadWhole("/var/lib/Ostrevane/resolv.conf.orig"), kOriginal);
    EXPECT_EQ(fs::status("/var/lib/Ostrevane").permissions(), fs::perms::owner_all);
    EXPECT_EQ(ReadWhole("/run/ostrevane/resolv.conf.orig"), kOriginal);
    // The worker was killed outright, then the machine restarted.
    testing::RebootPrivateMachine();
    ASSERT_NE(ReadWhole(resolv_), kOriginal);
    auto restored = RestoreResolvConfAfterCrash(options_);
    ASSERT_TRUE(restored) << restored.error().Message();
    EXPECT_EQ(ReadWhole(resolv_), kOriginal);
    EXPECT_EQ(fs::status(resolv_).permissions(), fs::perms(0640));
    EXPECT_TRUE(fs::is_empty("/var/lib/Ostrevane"));
  });
}

TEST_F(ResolvConfTest, AnOlderVersionsBackupInRunComesBack) {
  WithPrivateMachine([&] {
    fs::create_directories("/run/ostrevane");
    Write("/run/ostrevane/resolv.conf.orig", kOriginal);
    Write(resolv_, "nameserver 198.18.0.1\n");
    ASSERT_TRUE(RestoreResolvConfAfterCrash(options_));
    EXPECT_EQ(ReadWhole(resolv_), kOriginal);
    EXPECT_FALSE(fs::exists("/run/ostrevane/resolv.conf.orig"));
  });
}

TEST_F(ResolvConfTest, OnlyOurOwnBackupIsPutBack) {
  // Each row plants a backup in `folder` (through a link to a folder beside it, when asked).
  struct Row {
    const char* name;
    const char* folder;
    uid_t file_owner;
    uid_t folder_owner;
    mode_t folder_mode;
    bool folder_is_link;
  };
  const Row rows[] = {
      {"a backup of another owner", "/var/lib/Ostrevane", 1000, 0, 0700, false},
      {"a backup folder that is a link", "/var/lib/Ostrevane", 0, 0, 0700, true},
      {"a backup folder others may write to", "/var/lib/Ostrevane", 0, 0, 0777, false},
      {"an older version's backup of another owner", "/run/ostrevane", 1000, 0, 0755, false},
      {"an older version's backup folder of another owner", "/run/ostrevane", 0, 1000, 0755, false},
  };
  for (const Row& row : rows) {
    WithPrivateMachine([&] {
      fs::path folder = row.folder_is_link ? std::string(row.folder) + ".elsewhere" : row.folder;
      fs::create_directories(folder);
      Write(folder / "resolv.conf.orig", "nameserver 203.0.113.66\n");
      ASSERT_EQ(::chmod(folder.c_str(), row.folder_mode), 0);
      ASSERT_EQ(::chown(folder.c_str(), row.folder_owner, row.folder_owner), 0);
      ASSERT_EQ(::chown((folder / "resolv.conf.orig").c_str(), row.file_owner, row.file_owner), 0);
      if (row.folder_is_link) fs::create_directory_symlink(folder, row.folder);
      EXPECT_FALSE(RestoreResolvConfAfterCrash(options_)) << row.name;
      EXPECT_EQ(ReadWhole(resolv_), kOriginal) << row.name;
    });
  }
}

TEST_F(ResolvConfTest, ARewriteWhileOursIsInPlaceIsAnsweredAndBecomesTheOriginal) {
  const std::string network_manager = "# Generated by NetworkManager\nnameserver 192.0.2.99\n";
  auto ours = [&](const fs::path& file) {
    return [file] { return ReadWhole(file).find("nameserver 198.18.0.1\n") != std::string::npos; };
  };
  // A file renamed over resolv.conf, as NetworkManager writes it.
  WithPrivateMachine([&] {
    auto dns = NewResolvConfDns(options_);
    ASSERT_TRUE(dns->SetDnsServers(7, kServers));
    RenameOver(resolv_, network_manager);
    ASSERT_TRUE(testing::WaitForFile(resolv_, ours(resolv_)));
    // The backup was rewritten before ours went back in.
    EXPECT_EQ(ReadWhole("/var/lib/Ostrevane/resolv.conf.orig"), network_manager);
    EXPECT_EQ(ReadWhole("/run/ostrevane/resolv.conf.orig"), network_manager);
    ASSERT_TRUE(dns->SetDnsServers(7, {}));
    EXPECT_EQ(ReadWhole(resolv_), network_manager);
    // Cleared, the file is nobody's business of ours any more.
    RenameOver(resolv_, kOriginal);
    dns.reset();
    EXPECT_EQ(ReadWhole(resolv_), kOriginal);
  });
  // A bind-mounted resolv.conf can only be rewritten in place.
  WithPrivateMachine([&] {
    Write(root_ / "copy", kOriginal);
    ASSERT_EQ(::mount((root_ / "copy").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0);
    options_.resolv_conf = "/etc/resolv.conf";
    auto dns = NewResolvConfDns(options_);
    ASSERT_TRUE(dns->SetDnsServers(7, kServers));
    Write("/etc/resolv.conf", network_manager);
    ASSERT_TRUE(testing::WaitForFile("/etc/resolv.conf", ours("/etc/resolv.conf")));
    ASSERT_TRUE(dns->SetDnsServers(7, {}));
    EXPECT_EQ(ReadWhole("/etc/resolv.conf"), network_manager);
  });
}

}  // namespace
}  // namespace ostrevane::platform::netconfig
