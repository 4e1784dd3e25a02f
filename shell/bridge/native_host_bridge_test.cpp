/*
 * Tests of NativeHostBridge run against the fake host, which takes its mode from the name it is
 * started under. Each test builds a bridge through Start, makes channel calls through a
 * CallRecorder on the fixture's messenger, and checks the recorded outcomes and the bridge's
 * flags. Answers reach the recorder only after the answers-ready callback posts DispatchIncoming
 * to the receiver's thread, so tests wait with WaitAnswered or RunUntil rather than checking at
 * once. The fixture's destructor resets the bridge first, so its shut-down runs while the
 * messenger and the host folder still exist.
 */
#include "shell/bridge/native_host_bridge.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>

#include "ostrevane/build_settings.h"
#include "platform/toolkit/testing.h"

namespace ostrevane::shell {
namespace {

using nlohmann::json;
using toolkit::ChannelList;
using toolkit::ChannelMap;
using toolkit::ChannelValue;
using toolkit::MethodOutcome;
using toolkit::testing::Drain;
using toolkit::testing::RunUntil;

// The activation prefix followed by 43 'q' characters; consumeInitial must hand back exactly this
// string.
const std::string kCode = std::string(build::kActivationPrefix) + std::string(43, 'q');
constexpr std::string_view kUnreachable = "Не удалось обратиться к службе подключения. Перезапустите приложение.";
constexpr std::string_view kFailed = "Служба подключения недоступна. Перезапустите приложение.";

// A private folder with the fake host linked under each mode's name.
class HostFolder {
 public:
  HostFolder() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern has to be a mutable buffer
    // ending in those six characters.
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrevane-bridge-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    for (const char* mode : {"echo", "ignore-eof", "never-read", "exit-now"}) {
      // OSTREVANE_FAKE_HOST must point at the fake host's binary; each link's last path component
      // becomes the child's argv[0] and so selects its mode.
      std::filesystem::create_symlink(std::getenv("OSTREVANE_FAKE_HOST"), dir_ / mode);
    }
  }
  ~HostFolder() { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& mode) const { return (dir_ / mode).string(); }

 private:
  std::filesystem::path dir_;
};

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() { toolkit::testing::EnsureApp(); }
  ~BridgeTest() override { bridge_.reset(); }

  void Start(const std::string& hostPath, LocalJobs jobs = {}, std::optional<std::string> code = std::nullopt) {
    BridgeOptions options{.messenger = &messenger_,
                          .launchCode = std::move(code),
                          .answersReady =
                              [this] {
                                // The callback runs on the reader or job thread, so it only queues
                                // the dispatch; the bridge_ check drops a post that arrives after
                                // the bridge has been reset.
                                QMetaObject::invokeMethod(
                                    calls_.receiver(), [this] { if (bridge_) bridge_->DispatchIncoming(); },
                                    Qt::QueuedConnection);
                              },
                          .hostPath = hostPath,
                          .jobs = std::move(jobs),
                          .hostExitWait = std::chrono::milliseconds(200),
                          .terminateWait = std::chrono::seconds(5)};
    bridge_ = std::make_unique<NativeHostBridge>(std::move(options));
  }

  HostFolder hosts_;
  toolkit::Messenger messenger_;
  toolkit::testing::CallRecorder calls_{messenger_};
  std::unique_ptr<NativeHostBridge> bridge_;
};

TEST_F(BridgeTest, MissingHostFailsForwardedCallsAtOnceWhileLocalMethodsWork) {
  // No file named "absent" is linked, so IsRegularFile fails, hostFailed is set during
  // construction and no writer or reader thread starts.
  Start(hosts_.Path("absent"),
        LocalJobs{.pickConfig = [](std::stop_token) { return json{{"localPicker", true}, {"result", nullptr}}; },
                  .openAccount = [](std::stop_token) { return json{{"result", nullptr}}; }},
        kCode);
  EXPECT_TRUE(bridge_->hostFailed());
  EXPECT_TRUE(bridge_->HostExited());
  auto forwarded = calls_.Call("ostrevane/vpn", "status");
  auto initial = calls_.Call("ostrevane/links", "consumeInitial");
  auto account = calls_.Call("ostrevane/links", "openAccount");
  auto pick = calls_.Call("ostrevane/files", "pickConfig");
  EXPECT_TRUE(calls_.IsError(forwarded, "native_host_unavailable", kUnreachable));
  ASSERT_TRUE(calls_.WaitAnswered(initial));
  EXPECT_EQ(calls_[initial].value, ChannelValue(kCode));
  ASSERT_TRUE(calls_.WaitAnswered(account));
  EXPECT_EQ(calls_[account].kind, MethodOutcome::Kind::kSuccess);
  ASSERT_TRUE(calls_.WaitAnswered(pick));
  EXPECT_EQ(calls_[pick].kind, MethodOutcome::Kind::kSuccess);
}

TEST_F(BridgeTest, RequestsCrossAsExactFramesAndTheHostSeesOnlyThreeDescriptors) {
  Start(hosts_.Path("echo"));
  auto echo = calls_.Call("ostrevane/session", "echo", ChannelMap{{"b", std::int32_t{1}}, {"a", "Привет"}});
  auto fds = calls_.Call("ostrevane/device", "fds");
  ASSERT_TRUE(calls_.WaitAnswered(echo));
  ASSERT_TRUE(calls_.WaitAnswered(fds));
  const ChannelValue* raw = calls_[echo].value.Find("raw");
  ASSERT_NE(raw, nullptr);
  // The fake echoes the exact frame body it read: keys come out sorted ("a" before "b"), and the
  // first call has id 1.
  EXPECT_EQ(*raw, ChannelValue(R"({"args":{"a":"Привет","b":1},"channel":"ostrevane/session","id":1,"method":"echo"})"));
  const auto* list = calls_[fds].value.TryGet<ChannelList>();
  ASSERT_NE(list, nullptr);
  // Stdin and stdout are the bridge's pipes and stderr is /dev/null; the fake leaves out the
  // descriptor of its own /proc/self/fd listing.
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].AsString()->rfind("0 pipe:", 0), 0u);
  EXPECT_EQ((*list)[1].AsString()->rfind("1 pipe:", 0), 0u);
  EXPECT_EQ(*(*list)[2].AsString(), "2 /dev/null");
}

TEST_F(BridgeTest, EachBadFrameIsAHostFailure) {
  struct Case {
    std::int64_t length;
    std::string body;
  };
  // A length of -1 means the body's real size. Each case fails the host: an empty frame, a header
  // announcing a body that never comes, a non-object, an id that is not unsigned (-1, 1.5, "7",
  // -0), a missing id, or truncated JSON.
  const Case cases[] = {
      {0, ""},
      {8'388'609, ""},
      {2, "[]"},
      {-1, R"({"id":-1})"},
      {-1, R"({"id":1.5})"},
      {-1, R"({"id":"7"})"},
      {-1, R"({"id":-0})"},
      {-1, R"({"result":1})"},
      {-1, R"({"id":1,)"},
  };
  for (const auto& c : cases) {
    Start(hosts_.Path("echo"));
    // This call is never answered, so it is still pending when the host fails; it shows that a
    // host failure fails every pending call, not only the one that caused it.
    auto silent = calls_.Call("ostrevane/vpn", "silent");
    std::int64_t length = c.length >= 0 ? c.length : static_cast<std::int64_t>(c.body.size());
    auto frame = calls_.Call("ostrevane/vpn", "frame", ChannelMap{{"length", length}, {"body", c.body}});
    EXPECT_TRUE(calls_.IsError(silent, "native_host_unavailable", kFailed));
    EXPECT_TRUE(calls_.IsError(frame, "native_host_unavailable", kFailed));
    EXPECT_TRUE(bridge_->hostFailed()) << c.body;
    // FailHost has already run StopBridge, so even a locally answered method is refused as
    // closing.
    auto later = calls_.Call("ostrevane/links", "consumeInitial");
    EXPECT_TRUE(calls_.IsError(later, "app_closing", "Приложение завершает работу."));
    bridge_.reset();
  }
}

TEST_F(BridgeTest, AnAnswerNestedTooDeeplyFailsOnlyItsOwnCall) {
  // Builds n arrays inside one another; inside the answer object this adds one level, so
  // nested(64) gives 65. The third case puts the id after the deep value, and the fourth keeps the
  // error object while the result is dropped.
  auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  struct Case {
    std::string body;  // the answer to the "frame" call, which is call 2
    std::string code;
    std::string message;
  };
  const std::string invalid = "Получен некорректный ответ службы подключения.";
  const Case cases[] = {
      {R"({"id":2,"result":)" + nested(64) + "}", "native_response_invalid", invalid},  // 65 levels
      {R"({"id":2,"result":{"a":)" + nested(200'000) + "}}", "native_response_invalid", invalid},
      {R"({"result":)" + nested(100) + R"(,"id":2})", "native_response_invalid", invalid},
      {R"({"id":2,"error":{"code":"x","details":)" + nested(100) + R"(},"result":1})", "x",
       "Не удалось выполнить операцию."},
  };
  for (const auto& c : cases) {
    Start(hosts_.Path("echo"));
    auto silent = calls_.Call("ostrevane/vpn", "silent");
    auto frame = calls_.Call("ostrevane/vpn", "frame",
                             ChannelMap{{"length", static_cast<std::int64_t>(c.body.size())}, {"body", c.body}});
    EXPECT_TRUE(calls_.IsError(frame, c.code, c.message)) << c.body.substr(0, 40);
    auto later = calls_.Call("ostrevane/session", "echo");
    ASSERT_TRUE(calls_.WaitAnswered(later));
    EXPECT_EQ(calls_[later].kind, MethodOutcome::Kind::kSuccess);
    // The deep answer did not fail the host, so the unanswered call stays pending.
    EXPECT_FALSE(calls_.Answered(silent));
    EXPECT_FALSE(bridge_->hostFailed());
    bridge_.reset();
  }
}

TEST_F(BridgeTest, AHostThatExitsIsSeenByTheReader) {
  Start(hosts_.Path("exit-now"));
  // The fake exits at once, the reader sees the end of its output while closing_ is still false,
  // and FailHost sets both flags.
  ASSERT_TRUE(RunUntil([&] { return bridge_->hostFailed(); }));
  EXPECT_TRUE(bridge_->closing());
  ASSERT_TRUE(RunUntil([&] { return bridge_->HostExited(); }));
  EXPECT_TRUE(calls_.IsError(calls_.Call("ostrevane/vpn", "status"), "app_closing", "Приложение завершает работу."));
}

TEST_F(BridgeTest, AHostThatIgnoresTheEndOfItsInputIsTerminated) {
  Start(hosts_.Path("ignore-eof"));
  auto pending = calls_.Call("ostrevane/vpn", "silent");
  Drain();
  bridge_->StopBridge();
  // After its input closes this mode keeps running, so the destructor must wait out hostExitWait
  // and then terminate it.
  EXPECT_FALSE(bridge_->HostExited());
  bridge_.reset();
  EXPECT_TRUE(calls_.IsError(pending, "native_host_closed", "Приложение завершает работу."));
}

TEST_F(BridgeTest, DestructionCompletesWhileTheWriterIsBlockedOnAHostThatNeverReads) {
  Start(hosts_.Path("never-read"));
  // Far more than a pipe holds: the writer blocks inside the body.
  auto big = calls_.Call("ostrevane/session", "write", std::string(4 << 20, 'x'));
  auto after = calls_.Call("ostrevane/session", "write", "queued behind it");
  Drain();
  bridge_->StopBridge();
  bridge_.reset();
  EXPECT_TRUE(calls_.IsError(big, "native_host_closed", "Приложение завершает работу."));
  EXPECT_TRUE(calls_.IsError(after, "native_host_closed", "Приложение завершает работу."));
}

TEST_F(BridgeTest, ClosingEndsALocalJobThatIsWaiting) {
  std::atomic<bool> started{false};
  Start(hosts_.Path("echo"), LocalJobs{.pickConfig = [&](std::stop_token stop) {
          // Waits like an open dialog: until the bridge stops.
          std::mutex mu;
          std::condition_variable_any cv;
          std::unique_lock lock(mu);
          started = true;
          // This overload also returns when a stop is requested, and the predicate is always
          // false, so only the bridge's stop ends the wait. The answer the job then returns
          // arrives while closing and is discarded, and FailAllPending reports the call as closed.
          cv.wait(lock, stop, [] { return false; });
          return json{{"localPicker", true}, {"result", nullptr}};
        }});
  auto pick = calls_.Call("ostrevane/files", "pickConfig");
  ASSERT_TRUE(RunUntil([&] { return started.load(); }));
  bridge_.reset();
  EXPECT_TRUE(calls_.IsError(pick, "native_host_closed", "Приложение завершает работу."));
}

TEST_F(BridgeTest, StoppingClosesTheHostInputSoItEnds) {
  Start(hosts_.Path("echo"));
  auto echo = calls_.Call("ostrevane/vpn", "echo");
  ASSERT_TRUE(calls_.WaitAnswered(echo));
  bridge_->StopBridge();
  ASSERT_TRUE(RunUntil([&] { return bridge_->HostExited(); }));
  // An end of output after StopBridge is not a failure: the reader sees closing_ already set and
  // skips FailHost.
  EXPECT_FALSE(bridge_->hostFailed());
  EXPECT_TRUE(calls_.IsError(calls_.Call("ostrevane/vpn", "status"), "app_closing", "Приложение завершает работу."));
}

}  // namespace
}  // namespace ostrevane::shell
