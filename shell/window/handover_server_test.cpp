#include "shell/window/handover_server.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/toolkit/testing.h"
#include "shell/instance/forward.h"
#include "shell/instance/peer.h"

namespace ostrevane::shell {
namespace {

namespace fs = std::filesystem;
using toolkit::testing::RunUntil;

class HandoverServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    toolkit::testing::EnsureApp();
    std::string pattern = (fs::temp_directory_path() / "ostrevane-handover-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    path_ = folder_ + "/h.sock";
    auto server = HandoverServer::Listen(path_, ::getuid(), [this](const HandoverRequest& request) {
      requests_.push_back(request);
      return request.kind == HandoverKind::kCloseForUpdate ? 1 : 7;
    });
    ASSERT_TRUE(server.has_value()) << server.error().Message();
    server_ = std::move(*server);
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(folder_);
  }

  // Sends from another thread while this one runs the event loop.
  std::optional<std::int64_t> Send(std::string request) {
    ForwardOptions options;
    options.socketPath = path_;
    options.expectedExecutable = *ExecutableOf(::getpid());
    options.uid = ::getuid();
    options.attempts = 1;
    auto answer = std::async(std::launch::async, [&] { return SendHandover(request, options); });
    EXPECT_TRUE(RunUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return answer.get();
  }

  std::string folder_;
  std::string path_;
  std::unique_ptr<HandoverServer> server_;
  std::vector<HandoverRequest> requests_;
};

TEST_F(HandoverServerTest, AnswersEachRequestWithTheHandlersResult) {
  EXPECT_EQ(::access(path_.c_str(), F_OK), 0);
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Send(EncodeCopyData(u"abc")), 7);
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].bytes, std::string("a\0b\0c\0\0\0", 8));
  EXPECT_EQ(Send(EncodeCloseForUpdate()), 1);
  EXPECT_EQ(requests_.back().kind, HandoverKind::kCloseForUpdate);
  // An unknown request is refused without reaching the window.
  EXPECT_EQ(Send(std::string("\x09\0\0\0", 4)), 0);
  EXPECT_EQ(requests_.size(), 2u);
}

TEST_F(HandoverServerTest, OutOfDescriptorsPausesAndRecovers) {
  // The undefined-behaviour sanitizer's first check of a call on a type opens a pipe, and would
  // fail for want of one: the calls made while no descriptor is free are made once before.
  QEventLoop loop;
  loop.processEvents();
  QSocketNotifier notifier(QSocketNotifier::Read);
  notifier.setEnabled(false);

  // A sender whose request waits in the backlog, connected before the descriptors run out.
  UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path_.data(), path_.size());
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  std::string request = EncodeCopyData(u"abc");
  ASSERT_EQ(::send(client.get(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));

  // No new descriptor can be made: the lowest free number is at the limit.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  int lowest = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);

  // A spinning listener wakes the event loop without pause; one that backs off wakes a few times.
  int wakeUps = 0;
  auto counter = QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                                  [&] { ++wakeUps; });
  QTimer::singleShot(std::chrono::seconds(1), &loop, &QEventLoop::quit);
  loop.exec();
  QObject::disconnect(counter);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_LT(wakeUps, 50);
  EXPECT_TRUE(requests_.empty());

  // With descriptors back, the waiting request is taken and answered.
  ASSERT_TRUE(RunUntil([&] { return !requests_.empty(); }));
  char answer[kHandoverAnswerBytes];
  ASSERT_EQ(::recv(client.get(), answer, sizeof(answer), MSG_WAITALL), static_cast<ssize_t>(sizeof(answer)));
  EXPECT_EQ(DecodeAnswer(std::string_view(answer, sizeof(answer))), 7);
}

TEST_F(HandoverServerTest, AnotherUserIsDroppedUnread) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ::chmod(folder_.c_str(), 0755);
  ::chmod(path_.c_str(), 0666);
  pid_t child = ::fork();
  if (child == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
    ForwardOptions options;
    options.socketPath = path_;
    options.expectedExecutable = *ExecutableOf(::getpid());
    options.uid = 0;  // the receiver is root here
    options.attempts = 1;
    auto answer = SendHandover(EncodeCopyData(u"abc"), options);
    ::_exit(answer.has_value() ? 1 : 0);
  }
  int status = -1;
  ASSERT_TRUE(RunUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(requests_.empty());
}

}  // namespace
}  // namespace ostrevane::shell
