/*
 * Tests Spawn, Child, the cancellable I/O, DesktopOpener and the self helpers against a test child
 * program. Its path comes from OSTREVANE_TEST_CHILD, and its first argument selects the behaviour.
 * RunAndCapture runs one mode with standard output on a pipe, reads to EOF, and then checks that
 * the child exited with 0.
 */
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <thread>

#include "platform/process/io.h"
#include "platform/process/opener.h"
#include "platform/process/self.h"
#include "platform/process/spawn.h"

namespace ostrevane::platform::process {

// Empty when the variable is unset, in which case every Spawn of the child is expected to fail.
std::string ChildPath() {
  const char* path = std::getenv("OSTREVANE_TEST_CHILD");
  return path ? path : "";
}

// Runs the child with `mode` and its standard output on a pipe; returns what it printed.
std::string RunAndCapture(const std::string& mode) {
  auto out = MakePipe();
  EXPECT_TRUE(out.has_value());
  // Standard input and error are left unset, so the child gets /dev/null on both.
  auto child = Spawn(SpawnOptions{.program = ChildPath(), .args = {mode}, .stdoutFd = out->write.get()});
  EXPECT_TRUE(child.has_value()) << child.error().Message();
  // Closing the parent's write end lets the read loop see EOF once the child's copy closes.
  out->write.Reset();
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(out->read.get(), buffer, sizeof buffer)) > 0) text.append(buffer, n);
  EXPECT_TRUE(child->WaitFor(std::chrono::seconds(10)));
  EXPECT_EQ(child->Reap(), 0);
  return text;
}

namespace {

TEST(SpawnTest, ChildSeesOnlyItsThreeStandardDescriptors) {
  // A descriptor the parent leaked without close-on-exec must not reach the child.
  UniqueFd leaked(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(leaked.valid());
  std::map<int, std::string> fds;
  std::string text = RunAndCapture("fds");
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end - pos);
    // Each line reads "fd target": atoi takes the number before the space, and the target is the
    // text after it.
    fds[std::atoi(line.c_str())] = line.substr(line.find(' ') + 1);
    pos = end + 1;
  }
  ASSERT_EQ(fds.size(), 3u) << text;
  EXPECT_EQ(fds[0], "/dev/null");
  EXPECT_EQ(fds[2], "/dev/null");
  // The standard output of the child is the capture pipe, which /proc shows with a "pipe:" target.
  EXPECT_EQ(fds[1].rfind("pipe:", 0), 0u);
}

TEST(SpawnTest, ChildLeadsItsOwnProcessGroup) { EXPECT_EQ(RunAndCapture("pgid"), "leader\n"); }

TEST(SpawnTest, ChildIsOurs) {
  std::string text = RunAndCapture("parent");
  // The child prints its parent's pid first and atoi stops at the newline; the result must be this
  // process even when the helper started the child.
  EXPECT_EQ(std::atoi(text.c_str()), ::getpid()) << text;
}

TEST(SpawnTest, ExitCodesWaitAndTerminate) {
  auto exits = Spawn(SpawnOptions{.program = ChildPath(), .args = {"exit:3"}});
  ASSERT_TRUE(exits.has_value());
  ASSERT_TRUE(exits->WaitFor(std::chrono::seconds(10)));
  EXPECT_EQ(exits->Reap(), 3);

  auto sleeper = Spawn(SpawnOptions{.program = ChildPath(), .args = {"sleep"}});
  ASSERT_TRUE(sleeper.has_value());
  // In "sleep" mode the child loops on pause, so it is still running here and Reap has nothing to
  // collect.
  EXPECT_FALSE(sleeper->Exited());
  EXPECT_EQ(sleeper->Reap(), std::nullopt);
  ASSERT_TRUE(sleeper->Terminate().has_value());
  ASSERT_TRUE(sleeper->WaitFor(std::chrono::seconds(10)));
  // Death by SIGKILL maps to 128 plus the signal number.
  EXPECT_EQ(sleeper->Reap(), 128 + SIGKILL);

  EXPECT_FALSE(Spawn(SpawnOptions{.program = "/nonexistent/program"}).has_value());
}

TEST(IoTest, CancelBeforeOrDuringABlockedWriteIsNeverLost) {
  auto cancel = CancelEvent::Create();
  auto pipe = MakePipe();
  ASSERT_TRUE(cancel && pipe);
  ASSERT_TRUE(SetNonBlocking(pipe->write.get()).has_value());
  // One MiB overflows the pipe with no reader, so the writer reaches EAGAIN and waits in WaitReady
  // unless the cancel came first.
  const std::string big(1 << 20, 'x');  // more than a pipe holds; nobody reads

  std::thread writer([&] {
    auto status = WriteAll(pipe->write.get(), big, *cancel);
    ASSERT_FALSE(status.has_value());
    EXPECT_TRUE(status.error().Is(ErrorKind::kCanceled));
  });
  cancel->Signal();
  writer.join();
  // Signalled before the call: the call returns at once, also the second time.
  for (int i = 0; i < 2; ++i) {
    auto status = WriteAll(pipe->write.get(), big, *cancel);
    ASSERT_FALSE(status.has_value());
    EXPECT_TRUE(status.error().Is(ErrorKind::kCanceled));
  }
}

// This program leaves SIGPIPE at its default, which ends it when a write raises the signal. A
// thread that blocks SIGPIPE itself keeps its mask and is left no pending signal.
TEST(IoTest, AWriteToAPipeWithoutAReaderFailsWithEpipe) {
  for (bool blocked : {false, true}) {
    // Each case runs in its own thread, so blocking SIGPIPE changes no other thread's mask.
    std::thread([blocked] {
      sigset_t sigpipe;
      sigemptyset(&sigpipe);
      sigaddset(&sigpipe, SIGPIPE);
      if (blocked) {
        ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &sigpipe, nullptr), 0);
      }
      auto cancel = CancelEvent::Create();
      auto pipe = MakePipe();
      ASSERT_TRUE(cancel && pipe);
      ASSERT_TRUE(SetNonBlocking(pipe->write.get()).has_value());
      // Closing the read end first makes the write fail with EPIPE.
      pipe->read.Reset();
      auto status = WriteAll(pipe->write.get(), "nonce\n", *cancel);
      ASSERT_FALSE(status.has_value()) << blocked;
      EXPECT_EQ(status.error().errnum(), EPIPE) << blocked;
      sigset_t mask;
      sigset_t pending;
      ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &mask), 0);
      ASSERT_EQ(::sigpending(&pending), 0);
      EXPECT_EQ(sigismember(&mask, SIGPIPE), blocked ? 1 : 0);
      // No SIGPIPE may be left pending, whether or not the thread blocks it.
      EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << blocked;
    }).join();
  }
}

TEST(IoTest, ReadFullTellsCleanEndFromTruncation) {
  auto cancel = CancelEvent::Create();
  ASSERT_TRUE(cancel);
  struct Case {
    std::string written;
    ErrorKind kind;
  };
  // An empty write then EOF must read as a clean end, while two bytes into a 4-byte buffer must
  // read as truncation.
  for (const Case& c : {Case{"", ErrorKind::kEndOfInput}, Case{"ab", ErrorKind::kUnexpectedEnd}}) {
    auto pipe = MakePipe();
    // The write end is closed after the data, so read returns 0 once the written bytes are used
    // up.
    ASSERT_TRUE(pipe && SetNonBlocking(pipe->read.get()));
    ASSERT_EQ(::write(pipe->write.get(), c.written.data(), c.written.size()), static_cast<ssize_t>(c.written.size()));
    pipe->write.Reset();
    char buffer[4];
    auto status = ReadFull(pipe->read.get(), buffer, *cancel);
    ASSERT_FALSE(status.has_value());
    EXPECT_TRUE(status.error().Is(c.kind));
  }
  auto pipe = MakePipe();
  ASSERT_TRUE(pipe && SetNonBlocking(pipe->read.get()));
  // Exactly four bytes fill the buffer, so ReadFull returns before it would ever see EOF.
  ASSERT_EQ(::write(pipe->write.get(), "abcd", 4), 4);
  char buffer[4];
  ASSERT_TRUE(ReadFull(pipe->read.get(), buffer, *cancel).has_value());
  EXPECT_EQ(std::string(buffer, 4), "abcd");
}

TEST(DesktopOpenerTest, ExitStatusBoundAndStop) {
  // An hour-long bound means the wait ends only when the child exits.
  DesktopOpener patient(ChildPath(), std::chrono::hours(1));
  EXPECT_TRUE(patient.Open("exit:0").has_value());
  EXPECT_FALSE(patient.Open("exit:4").has_value());
  EXPECT_FALSE(DesktopOpener("/nonexistent/opener").Open("https://x.example/").has_value());

  // Still running at the bound: counted as opened. (The child ends by itself soon after.)
  DesktopOpener bounded(ChildPath(), std::chrono::milliseconds(50));
  // "linger" sleeps three seconds, far past the 50 ms bound, so the child is counted as opened and
  // kept for later reaping.
  EXPECT_TRUE(bounded.Open("linger").has_value());

  std::stop_source stop;
  // Stopped before Open starts, so the callback signals at once and Open returns kCanceled without
  // waiting; the child joins patient's leftovers.
  stop.request_stop();
  auto stopped = patient.Open("linger", stop.get_token());
  ASSERT_FALSE(stopped.has_value());
  EXPECT_TRUE(stopped.error().Is(ErrorKind::kCanceled));
}

TEST(SelfTest, ParentDirectory) {
  EXPECT_EQ(ParentDirectory("/usr/bin/Ostrevane"), "/usr/bin");
  // The doubled slash left behind after cutting "Ostrevane" is trimmed as well.
  EXPECT_EQ(ParentDirectory("/opt//Ostrevane"), "/opt");
  EXPECT_EQ(ParentDirectory("/Ostrevane"), "/");
  EXPECT_EQ(ParentDirectory("relative"), "");
  // Appending a component and taking its parent must give back the same directory.
  EXPECT_EQ(ExecutableDirectory(), ParentDirectory(ExecutableDirectory() + "/x"));
  EXPECT_FALSE(ExecutableDirectory().empty());
}

}  // namespace
}  // namespace ostrevane::platform::process
