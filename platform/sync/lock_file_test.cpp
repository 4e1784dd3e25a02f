/*
 * Tests tunnel locking in a fresh folder under /tmp: a lock held by another process until it is
 * killed, a second handle refused within one process until released, the modes of a created folder
 * and file, and refusal of a folder others can write, a folder link and a link in place of the
 * lock file. Each test gets its own root, removed in TearDown. The tests that need another holder
 * fork a child that keeps its lock while it pauses.
 */
#include "platform/sync/lock_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace ostrevane::platform::sync {
namespace {

class LockFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ostrevane-lock-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    folder_ = root_ + "/run";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // A child process that takes the tunnel lock, reports, and then sleeps until killed.
  pid_t SpawnHolder() {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    // The child never returns, so `lock` stays held until the child is killed.
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      auto lock = TryLockTunnel(folder_);
      char ok = lock ? '1' : '0';
      (void)!::write(ready[1], &ok, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    // The read blocks until the child has tried the lock, so the lock is held before the test goes
    // on.
    EXPECT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(ok, '1');
    return pid;
  }

  std::string root_;
  std::string folder_;
};

TEST_F(LockFileTest, HeldByAnotherProcessUntilItDies) {
  pid_t holder = SpawnHolder();
  auto second = TryLockTunnel(folder_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().errnum(), kLockHeld);
  EXPECT_EQ(second.error().text(), "lock is held");

  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  auto after = TryLockTunnel(folder_);
  ASSERT_TRUE(after) << after.error().Message();
  EXPECT_TRUE(after->held());
}

TEST_F(LockFileTest, SecondHandleInOneProcessIsRefusedUntilReleased) {
  auto first = TryLockTunnel(folder_);
  ASSERT_TRUE(first) << first.error().Message();
  // flock conflicts between separate opens of the file even within one process.
  EXPECT_FALSE(TryLockTunnel(folder_));
  first->Release();
  EXPECT_TRUE(TryLockTunnel(folder_));
}

TEST_F(LockFileTest, CreatesPrivateFolderAndFile) {
  ASSERT_TRUE(TryLockTunnel(folder_));
  struct stat dir {}, file {};
  ASSERT_EQ(::stat(folder_.c_str(), &dir), 0);
  ASSERT_EQ(::stat((folder_ + "/" + std::string(kTunnelLockName)).c_str(), &file), 0);
  EXPECT_EQ(dir.st_mode & (S_IWGRP | S_IWOTH), 0u);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
}

TEST_F(LockFileTest, RefusesFoldersOthersControl) {
  ASSERT_EQ(::mkdir(folder_.c_str(), 0777), 0);
  // mkdir's mode is narrowed by the umask, so chmod makes the folder writable by others.
  ASSERT_EQ(::chmod(folder_.c_str(), 0777), 0);
  EXPECT_FALSE(TryLockTunnel(folder_));

  std::string target = root_ + "/elsewhere";
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  std::string link = root_ + "/link";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_FALSE(TryLockTunnel(link));
}

TEST_F(LockFileTest, RefusesLinkInPlaceOfTheFile) {
  ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
  std::string victim = root_ + "/victim";
  ASSERT_EQ(::symlink(victim.c_str(), (folder_ + "/" + std::string(kTunnelLockName)).c_str()), 0);
  EXPECT_FALSE(TryLockTunnel(folder_));
  // The link's target must still not exist, which shows the O_NOFOLLOW open did not create it.
  EXPECT_FALSE(std::filesystem::exists(victim));
}

}  // namespace
}  // namespace ostrevane::platform::sync
