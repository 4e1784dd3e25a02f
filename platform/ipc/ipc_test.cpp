/*
 * Root-only tests of the IPC layer. SetUp gives each test a fresh folder under /tmp and TearDown
 * removes it. In that folder the tests make sockets with Listen, reach them with Dial and take
 * connections with Accept, then check the kernel's peer credentials, the socket file's owner and
 * mode, and how its name appears in the folder. The /proc lookups and the folder check in
 * EnsureRootFolder are tested as well.
 */
#include "platform/ipc/ipc.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace ostrevane::platform::ipc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class IpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Listen chowns the socket file and EnsureRootFolder demands root ownership, so without root
    // every test is skipped rather than failed. root_ then stays empty, which is why TearDown
    // tests it.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    char tmpl[] = "/tmp/ostrevane-ipc-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }
  fs::path root_;
};

TEST_F(IpcTest, OnlyTheOwnerReachesTheSocketAndSeesWhoListens) {
  std::string path = (root_ / "s").string();
  // Any non-root uid works here; the checks below expect the file to carry exactly this one.
  auto listener = Listen(path, 65534);
  ASSERT_TRUE(listener) << listener.error().Message();
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(Listen(path, 65534));  // never replaces an existing socket

  auto dialed = Dial(path);
  ASSERT_TRUE(dialed);
  auto accepted = Accept(listener->get(), -1, 1s);
  ASSERT_TRUE(accepted);
  auto peer = PeerOf(accepted->get());
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->pid, ::getpid());
  // Both ends live in this process, so each side's recorded pid is the test's own, and the
  // dialer's uid is root.
  EXPECT_EQ(peer->uid, 0u);
  auto server = PeerOf(dialed->get());
  ASSERT_TRUE(server);
  EXPECT_EQ(server->pid, ::getpid());

  // Another user is refused by the file's mode.
  ::chmod(root_.c_str(), 0755);
  pid_t child = ::fork();
  if (child == 0) {
    // Exit code 3 marks a failed setuid, so it can pass neither as a refusal (1) nor as a success
    // (0).
    if (::setuid(65533) != 0) ::_exit(3);
    ::_exit(Dial(path) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

// A dial that finds the socket's name must find it with its final owner and mode: the name
// appears in the folder only by a rename, after both are set, and nothing else is left there.
TEST_F(IpcTest, TheSocketAppearsWithItsOwnerAndModeAlreadySet) {
  // Non-blocking, so the read returns what was queued during Listen instead of waiting; an empty
  // queue makes it fail the ASSERT_GT.
  UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(watch);
  ASSERT_GE(::inotify_add_watch(watch.get(), root_.c_str(), IN_CREATE | IN_ATTRIB | IN_MOVED_TO), 0);
  std::string path = (root_ / "s").string();
  auto listener = Listen(path, 65534);
  ASSERT_TRUE(listener) << listener.error().Message();
  alignas(inotify_event) char buffer[4096];
  ssize_t n = ::read(watch.get(), buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  std::vector<std::pair<std::uint32_t, std::string>> seen;  // what happened to the name "s"
  for (char* at = buffer; at < buffer + n;) {
    auto* event = reinterpret_cast<inotify_event*>(at);
    // Only records naming "s" count; the staging folder's own create event carries another name.
    // IN_ISDIR is stripped so the mask can be compared with the bare event.
    if (event->len > 0 && std::string(event->name) == "s") seen.emplace_back(event->mask & ~IN_ISDIR, event->name);
    // Each record is the fixed header followed by `len` bytes of padded name.
    at += sizeof(inotify_event) + event->len;
  }
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, std::uint32_t{IN_MOVED_TO});
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(root_)) entries.push_back(entry.path().filename().string());
  // The staging folder must be gone after the rename, leaving only the socket.
  EXPECT_EQ(entries, std::vector<std::string>{"s"});
}

TEST_F(IpcTest, DialingBeforeTheSocketExistsIsNotReadyAndAcceptEnds) {
  auto missing = Dial((root_ / "none").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::kNotFound));
  auto listener = Listen((root_ / "s").string(), 0);
  ASSERT_TRUE(listener);
  auto timed_out = Accept(listener->get(), -1, 20ms);
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().Is(ErrorKind::kDeadlineExceeded));
}

TEST_F(IpcTest, ProcessFacts) {
  // Pid 0 selects /proc/self/exe, which must name the same file as the test's own pid.
  auto own = ExecutableOf(0);
  ASSERT_TRUE(own);
  auto by_pid = ExecutableOf(::getpid());
  ASSERT_TRUE(by_pid);
  EXPECT_EQ(*own, *by_pid);
  EXPECT_EQ(UserOf(::getpid()).value_or(1), 0u);
  // A fresh folder gets exactly 0711 whatever the umask, because EnsureRootFolder sets the mode
  // after mkdir.
  EXPECT_TRUE(EnsureRootFolder((root_ / "run").string(), 0711));
  EXPECT_EQ(fs::status(root_ / "run").permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  ::chown(root_.c_str(), 65534, 0);
  fs::create_directory(root_ / "bad");
  ::chown((root_ / "bad").c_str(), 65534, 0);
  // "bad" already exists and belongs to a non-root uid, so mkdir's EEXIST leads to the ownership
  // check, which refuses it.
  EXPECT_FALSE(EnsureRootFolder((root_ / "bad").string(), 0700));
}

}  // namespace
}  // namespace ostrevane::platform::ipc
