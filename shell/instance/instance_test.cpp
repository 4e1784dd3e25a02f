#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <initializer_list>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/unique_fd.h"
#include "shell/instance/forward.h"
#include "shell/instance/handover_wire.h"
#include "shell/instance/instance_lock.h"
#include "shell/instance/peer.h"
#include "shell/instance/runtime_folder.h"

namespace ostrevane::shell {
namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "ostrevane-instance-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Sets environment variables (null: unset) for one scope and puts the old values back.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
      value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(RuntimeFolderTest, PathFromEnvironment) {
  const std::string longHome = "/home/" + std::string(60, 'h');
  struct Case {
    RuntimeEnvironment environment;
    std::string expected;
  } cases[] = {
      {{.xdgRuntimeDir = "/run/user/1000", .home = "/home/u"}, "/run/user/1000/ostrevane"},
      {{.home = "/home/u"}, "/home/u/.cache/ostrevane-runtime"},
      {{.xdgRuntimeDir = "", .home = "/home/u/", .tmpDir = "/var/tmp"}, "/home/u/.cache/ostrevane-runtime"},
      {{.xdgCacheHome = "/srv/cache/", .home = "/home/u"}, "/srv/cache/ostrevane-runtime"},
      {{.xdgCacheHome = "relative", .home = "/home/u"}, "/home/u/.cache/ostrevane-runtime"},
      // No home folder, or one whose socket path would not fit a socket address: the temporary folder.
      {{.home = longHome.c_str()}, "/tmp/ostrevane-1000"},
      {{}, "/tmp/ostrevane-1000"},
      {{.xdgRuntimeDir = "", .tmpDir = "/var/tmp/"}, "/var/tmp/ostrevane-1000"},
      {{.xdgRuntimeDir = "relative", .home = "relative", .tmpDir = "also-relative"}, "/tmp/ostrevane-1000"},
      {{.tmpDir = "/"}, "/ostrevane-1000"},
  };
  for (const auto& c : cases) EXPECT_EQ(RuntimeFolderPath(1000, c.environment), c.expected) << c.expected;
}

TEST(RuntimeFolderTest, WithoutARuntimeFolderNoOtherUserCanTakeOurs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
  TempFolder temp;
  std::string tmp = temp.path() + "/tmp", home = temp.path() + "/home";
  fs::create_directories(tmp);
  fs::create_directories(home);
  // Another local user made the shared temporary folder's name first.
  std::string taken = tmp + "/ostrevane-" + std::to_string(::getuid());
  fs::create_directory(taken);
  ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);
  ScopedEnvironment environment(
      {{"XDG_RUNTIME_DIR", nullptr}, {"XDG_CACHE_HOME", nullptr}, {"TMPDIR", tmp.c_str()}, {"HOME", home.c_str()}});
  auto folder = RuntimeFolder(::getuid());
  ASSERT_TRUE(folder.has_value()) << folder.error().Message();
  EXPECT_EQ(*folder, home + "/.cache/ostrevane-runtime");
  struct stat st {};
  ASSERT_EQ(::lstat((home + "/.cache").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(TryLockInstance(*folder, ::getuid()).has_value());
}

TEST(RuntimeFolderTest, CreatesPrivateFolderAndRefusesOpenOrLinkedOnes) {
  TempFolder temp;
  ::setenv("XDG_RUNTIME_DIR", temp.path().c_str(), 1);
  auto folder = RuntimeFolder(::getuid());
  ASSERT_TRUE(folder.has_value()) << folder.error().Message();
  struct stat st {};
  ASSERT_EQ(::lstat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ::chmod(folder->c_str(), 0750);
  EXPECT_FALSE(RuntimeFolder(::getuid()).has_value());
  fs::remove(*folder);
  fs::create_directory(temp.path() + "/elsewhere");
  ::chmod((temp.path() + "/elsewhere").c_str(), 0700);
  fs::create_directory_symlink(temp.path() + "/elsewhere", *folder);
  EXPECT_FALSE(RuntimeFolder(::getuid()).has_value());
  ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(InstanceLockTest, OneHolderAtATime) {
  TempFolder temp;
  std::string folder = temp.path() + "/ostrevane";
  auto first = TryLockInstance(folder, ::getuid());
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  auto second = TryLockInstance(folder, ::getuid());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().errnum(), platform::sync::kLockHeld);
  first->Release();
  EXPECT_TRUE(TryLockInstance(folder, ::getuid()).has_value());
  EXPECT_TRUE(fs::exists(folder + "/" + InstanceMutexName(::getuid())));
}

TEST(HandoverWireTest, ReadsRequestsAsTheyArrive) {
  std::string code = EncodeCopyData(u"ab");
  HandoverReader reader;
  for (std::size_t i = 0; i + 1 < code.size(); ++i) {
    ASSERT_EQ(reader.Feed(code.substr(i, 1)), HandoverReader::State::kNeedMore) << i;
  }
  ASSERT_EQ(reader.Feed(code.substr(code.size() - 1)), HandoverReader::State::kComplete);
  EXPECT_EQ(reader.request().tag, kHandoverTag);
  EXPECT_EQ(reader.request().byteCount, 6u);
  EXPECT_EQ(reader.request().bytes, std::string("a\0b\0\0\0", 6));

  HandoverReader empty;
  EXPECT_EQ(empty.Feed(EncodeCopyData(u"")), HandoverReader::State::kComplete);
  EXPECT_EQ(empty.request().bytes, std::string(2, '\0'));
}

TEST(HandoverWireTest, KindsAndLimits) {
  HandoverReader close;
  EXPECT_EQ(close.Feed(EncodeCloseForUpdate()), HandoverReader::State::kComplete);
  EXPECT_EQ(close.request().kind, HandoverKind::kCloseForUpdate);

  // A byte count no window accepts is never buffered: the request is complete without a body.
  std::string huge = EncodeCopyDataRaw(kHandoverTag, std::string(kMaxCopyDataBytes + 2, 'x')).substr(0, 16);
  HandoverReader big;
  EXPECT_EQ(big.Feed(huge), HandoverReader::State::kComplete);
  EXPECT_FALSE(big.request().bytes.has_value());

  HandoverReader unknown;
  EXPECT_EQ(unknown.Feed(std::string("\x07\0\0\0", 4)), HandoverReader::State::kInvalid);
  EXPECT_EQ(DecodeAnswer(EncodeAnswer(-2)), -2);
}

TEST(PeerTest, ExpectedExecutable) {
  struct Case {
    const char* actual;
    const char* expected;
    bool same;
  } cases[] = {
      {"/opt/o/Ostrevane", "/opt/o/Ostrevane", true},
      {"/opt/o/Ostrevane (deleted)", "/opt/o/Ostrevane", true},
      {"/opt/o/ostrevane", "/opt/o/Ostrevane", false},
      {"/opt/other/Ostrevane", "/opt/o/Ostrevane", false},
      {"/opt/o/Ostrevane2", "/opt/o/Ostrevane", false},
      {"/opt/o/Ostrevane (deleted)x", "/opt/o/Ostrevane", false},
      {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsExpectedExecutable(c.actual, c.expected), c.same) << c.actual;
}

// A receiver in this process: answers each complete request with 1 and counts the bytes it saw.
class TestReceiver {
 public:
  explicit TestReceiver(std::string path) : path_(std::move(path)) {
    listener_.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.data(), path_.size());
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(listener_.get(), 8), 0);
    thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
  }
  ~TestReceiver() {
    thread_.request_stop();
    ::shutdown(listener_.get(), SHUT_RDWR);
  }
  std::size_t bytesSeen() const { return bytes_.load(); }
  int connections() const { return connections_.load(); }

 private:
  void Serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
      UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) return;
      ++connections_;
      HandoverReader reader;
      char buffer[512];
      while (reader.state() == HandoverReader::State::kNeedMore) {
        ssize_t n = ::recv(client.get(), buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        bytes_ += static_cast<std::size_t>(n);
        reader.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      }
      if (reader.state() == HandoverReader::State::kComplete) {
        std::string answer = EncodeAnswer(1);
        (void)::send(client.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
      }
    }
  }

  std::string path_;
  UniqueFd listener_;
  std::atomic<std::size_t> bytes_{0};
  std::atomic<int> connections_{0};
  std::jthread thread_;
};

ForwardOptions FastOptions(const std::string& socket, std::string expected) {
  ForwardOptions options;
  options.socketPath = socket;
  options.expectedExecutable = std::move(expected);
  options.uid = ::getuid();
  options.attempts = 3;
  options.retryDelay = std::chrono::milliseconds(1);
  return options;
}

TEST(ForwardTest, DeliversToOurProgramOnly) {
  TempFolder temp;
  std::string socket = temp.path() + "/s.sock";
  TestReceiver receiver(socket);
  std::string self = *ExecutableOf(::getpid());

  EXPECT_TRUE(ForwardToRunningInstance(u"code", FastOptions(socket, self)));
  EXPECT_EQ(receiver.bytesSeen(), EncodeCopyData(u"code").size());

  // Another program behind the socket: connected to, but never sent a byte.
  std::size_t before = receiver.bytesSeen();
  EXPECT_FALSE(ForwardToRunningInstance(u"code", FastOptions(socket, temp.path() + "/Ostrevane")));
  EXPECT_EQ(receiver.bytesSeen(), before);

  ForwardOptions otherUser = FastOptions(socket, self);
  otherUser.uid = ::getuid() + 1;
  EXPECT_FALSE(ForwardToRunningInstance(u"code", otherUser));
  EXPECT_EQ(receiver.bytesSeen(), before);
}

TEST(ForwardTest, NoReceiverGivesUpAfterTheAttempts) {
  TempFolder temp;
  EXPECT_FALSE(ForwardToRunningInstance(u"", FastOptions(temp.path() + "/missing.sock", "/x/Ostrevane")));
}

TEST(ForwardTest, AReceiverThatNeverAcceptsCountsAsNone) {
  TempFolder temp;
  std::string socket = temp.path() + "/s.sock";
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket.data(), socket.size());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener.get(), 0), 0);
  // Earlier starts fill the backlog; nobody ever accepts them.
  std::vector<UniqueFd> waiting;
  for (;;) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) break;
    waiting.push_back(std::move(fd));
  }
  ASSERT_EQ(errno, EAGAIN);

  auto forward = std::async(std::launch::async, [&] {
    return ForwardToRunningInstance(u"code", FastOptions(socket, *ExecutableOf(::getpid())));
  });
  // A forward stuck in connect() would wait for the receiver to end: end it after a generous while,
  // so that a failure here is a failed expectation, not a hung test.
  bool returned = forward.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  listener.Reset();
  EXPECT_TRUE(returned);
  EXPECT_FALSE(forward.get());
}

}  // namespace
}  // namespace ostrevane::shell
