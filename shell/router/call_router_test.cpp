/*
 * Exercises CallRouter through a real messenger: a CallRecorder makes channel calls and records
 * their outcomes, FakeHost stands in for the bridge, and a FakeClock supplies the tick. FakeHost
 * collects request bodies, hands over queued answers, and runs local jobs only when a test asks.
 * Each test builds the router with MakeRouter, issues calls, and calls Drain so the messenger
 * delivers calls and results before anything is checked. Answers reach the router only through
 * DispatchIncoming: Answer queues them as native-host answers, and RunJobAndDispatch queues them
 * as a local job's answer.
 */
#include "shell/router/call_router.h"

#include <gtest/gtest.h>


#include "ostrevane/build_settings.h"
#include "platform/base/clock.h"
#include "platform/toolkit/testing.h"

namespace ostrevane::shell {
namespace {

using nlohmann::json;
using toolkit::ChannelList;
using toolkit::ChannelMap;
using toolkit::ChannelValue;
using toolkit::MethodOutcome;
using toolkit::testing::Drain;

// Two well-formed activation codes that differ only in their 43 trailing characters, so tests can
// tell them apart and check how repeats are handled.
const std::string kCode = std::string(build::kActivationPrefix) + std::string(43, 'a');
const std::string kOtherCode = std::string(build::kActivationPrefix) + std::string(43, 'b');

// Records instead of sending: each request body lands in outgoing_, answers wait in incoming_
// until the router takes them, and queued jobs wait in jobs_ until RunJob.
class FakeHost final : public RouterHost {
 public:
  bool closing() const override { return closing_; }
  bool hostFailed() const override { return failed_; }
  bool EnqueueOutgoing(std::string body) override {
    // A test sets this to act as a full writer queue.
    if (refuseOutgoing_) return false;
    outgoing_.push_back(std::move(body));
    return true;
  }
  // Hands over the whole queue and leaves it empty, so each answer is dispatched once.
  std::deque<IncomingAnswer> TakeIncoming() override { return std::exchange(incoming_, {}); }
  void QueueJob(std::uint64_t id, LocalJob job) override { jobs_.emplace_back(id, std::move(job)); }

  // Runs the oldest queued job as the job thread would, and queues its answer.
  void RunJob() {
    // Requires at least one queued job; the oldest runs first, matching the order in which the
    // router queued them.
    auto [id, job] = std::move(jobs_.front());
    jobs_.pop_front();
    // A default-constructed stop token never has a stop requested.
    json answer = job(std::stop_token());
    answer["id"] = id;
    // Marked as coming from a local job, the only kind of answer these tests show freeing the file
    // picker.
    incoming_.push_back({std::move(answer), true});
  }

  bool closing_ = false;
  bool failed_ = false;
  bool refuseOutgoing_ = false;
  std::vector<std::string> outgoing_;
  std::deque<IncomingAnswer> incoming_;
  std::deque<std::pair<std::uint64_t, LocalJob>> jobs_;
};

class CallRouterTest : public ::testing::Test {
 protected:
  CallRouterTest() { toolkit::testing::EnsureApp(); }

  void MakeRouter(std::optional<std::string> initialCode = std::nullopt) {
    // pickConfig returns pickAnswer_ as it stands when the job runs, so a test may change the
    // picked file after the call was made.
    LocalJobs jobs{.pickConfig = [this](std::stop_token) { return pickAnswer_; },
                   .openAccount = [](std::stop_token) { return json{{"result", nullptr}}; }};
    // The tick is the fake clock's time since its epoch, so clock_.Advance moves every deadline
    // check.
    router_ = std::make_unique<CallRouter>(host_, std::move(jobs), std::move(initialCode), [this] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now().time_since_epoch());
    });
    router_->RegisterChannels(messenger_);
  }

  // The job thread runs the oldest job; its answer reaches the GUI thread.
  void RunJobAndDispatch() {
    host_.RunJob();
    router_->DispatchIncoming();
    Drain();
  }

  // An answer relayed from the native host.
  void Answer(json answer) {
    // Marked as not from a local job, as an answer read from the native host would be.
    host_.incoming_.push_back({std::move(answer), false});
    router_->DispatchIncoming();
    Drain();
  }

  FakeHost host_;
  FakeClock clock_;
  toolkit::Messenger messenger_;
  toolkit::testing::CallRecorder calls_{messenger_};
  std::unique_ptr<CallRouter> router_;
  json pickAnswer_ = {{"localPicker", true}, {"result", nullptr}};
};

TEST_F(CallRouterTest, ConsumeInitialAnswersTheLaunchCodeOnce) {
  MakeRouter(kCode);
  auto first = calls_.Call("ostrevane/links", "consumeInitial");
  // The launch code is handed out once; the second call still succeeds, with null, and neither
  // call reaches the host.
  auto second = calls_.Call("ostrevane/links", "consumeInitial");
  Drain();
  EXPECT_EQ(calls_[first].value, ChannelValue(kCode));
  EXPECT_EQ(calls_[second].kind, MethodOutcome::Kind::kSuccess);
  EXPECT_TRUE(calls_[second].value.IsNull());
  EXPECT_TRUE(host_.outgoing_.empty());
}

TEST_F(CallRouterTest, ExactRequestBytes) {
  MakeRouter();
  calls_.Call("ostrevane/session", "write", ChannelMap{{"key", "Привет"}, {"flag", true}, {"n", std::int32_t{3}}});
  calls_.Call("ostrevane/vpn", "status");
  calls_.Call("ostrevane/links", "other");  // unknown methods of the local channels are forwarded too
  Drain();
  ASSERT_EQ(host_.outgoing_.size(), 3u);
  // Keys appear sorted and the Cyrillic text unescaped, as nlohmann::json writes a default object;
  // ids count 1, 2, 3 in call order, and a call without arguments sends null.
  EXPECT_EQ(host_.outgoing_[0],
            R"({"args":{"flag":true,"key":"Привет","n":3},"channel":"ostrevane/session","id":1,"method":"write"})");
  EXPECT_EQ(host_.outgoing_[1], R"({"args":null,"channel":"ostrevane/vpn","id":2,"method":"status"})");
  EXPECT_EQ(host_.outgoing_[2], R"({"args":null,"channel":"ostrevane/links","id":3,"method":"other"})");
}

TEST_F(CallRouterTest, UnsendableCallsFailAtOnceAndTheRouterCarriesOn) {
  MakeRouter();
  // A map keyed by an integer has no JSON object form, and an 8 MiB string is expected to be
  // refused as too large; both fail at once with the unreachable error.
  auto unconvertible = calls_.Call("ostrevane/vpn", "connect", ChannelMap{{1, 2}});
  auto tooLarge = calls_.Call("ostrevane/session", "write", std::string(8'388'608, 'x'));
  Drain();
  EXPECT_TRUE(calls_.IsError(unconvertible, "native_host_unavailable", "Не удалось обратиться к службе подключения. Перезапустите приложение."));
  EXPECT_TRUE(calls_.IsError(tooLarge, "native_host_unavailable", "Не удалось обратиться к службе подключения. Перезапустите приложение."));
  host_.refuseOutgoing_ = true;  // the outgoing queue is full
  auto refused = calls_.Call("ostrevane/vpn", "status");
  Drain();
  EXPECT_TRUE(calls_.IsError(refused, "native_host_unavailable", "Не удалось обратиться к службе подключения. Перезапустите приложение."));
  // Zero pending shows that failed sends leave no entry behind.
  EXPECT_EQ(router_->pendingCount(), 0u);
}

TEST_F(CallRouterTest, At128PendingFurtherCallsAreBusyButConsumeInitialAnswers) {
  MakeRouter(kCode);
  // 128 is kMaxPending.
  for (int i = 0; i < 128; ++i) calls_.Call("ostrevane/vpn", "status");
  Drain();
  EXPECT_EQ(router_->pendingCount(), 128u);
  auto busy = calls_.Call("ostrevane/vpn", "status");
  auto busyPick = calls_.Call("ostrevane/files", "pickConfig");
  // consumeInitial is answered directly and takes no pending slot, so it still succeeds at the
  // limit.
  auto initial = calls_.Call("ostrevane/links", "consumeInitial");
  Drain();
  EXPECT_TRUE(calls_.IsError(busy, "native_host_busy", "Дождитесь завершения текущей операции."));
  EXPECT_TRUE(calls_.IsError(busyPick, "native_host_busy", "Дождитесь завершения текущей операции."));
  EXPECT_EQ(calls_[initial].value, ChannelValue(kCode));
}

TEST_F(CallRouterTest, ClosingRefusesEverythingIncludingConsumeInitial) {
  MakeRouter(kCode);
  // While closing, even the locally answered consumeInitial is refused.
  host_.closing_ = true;
  auto initial = calls_.Call("ostrevane/links", "consumeInitial");
  auto pick = calls_.Call("ostrevane/files", "pickConfig");
  Drain();
  EXPECT_TRUE(calls_.IsError(initial, "app_closing", "Приложение завершает работу."));
  EXPECT_TRUE(calls_.IsError(pick, "app_closing", "Приложение завершает работу."));
}

TEST_F(CallRouterTest, AnswerMapping) {
  MakeRouter();
  const std::string code129(129, 'c');
  const std::string message2049(2049, 'm');
  struct Case {
    json answer;  // without id
    MethodOutcome::Kind kind;
    std::string code;
    std::string message;
    ChannelValue value;
  };
  // In order: an object result becomes a map with 64-bit numbers; a null result succeeds with no
  // value; an error with only a code gets the default message; one with only a message gets
  // native_host_error; a 129-character code or a 2049-character message falls back to both
  // defaults; a non-string code keeps the message; an error beats a result; a null or non-object
  // error is ignored in favour of the result; an empty answer and a result of 2^63, one past the
  // int64 maximum, are invalid.
  const std::vector<Case> cases = {
      {{{"result", {{"stage", "connected"}, {"n", 1}}}}, MethodOutcome::Kind::kSuccess, "", "",
       ChannelMap{{"n", std::int64_t{1}}, {"stage", "connected"}}},
      {{{"result", nullptr}}, MethodOutcome::Kind::kSuccess, "", "", {}},
      {{{"error", {{"code", "busy"}}}}, MethodOutcome::Kind::kError, "busy", "Не удалось выполнить операцию.", {}},
      {{{"error", {{"message", "Текст"}}}}, MethodOutcome::Kind::kError, "native_host_error", "Текст", {}},
      {{{"error", {{"code", code129}, {"message", "x"}}}}, MethodOutcome::Kind::kError, "native_host_error",
       "Не удалось выполнить операцию.", {}},
      {{{"error", {{"code", "c"}, {"message", message2049}}}}, MethodOutcome::Kind::kError, "native_host_error",
       "Не удалось выполнить операцию.", {}},
      {{{"error", {{"code", 5}, {"message", "x"}}}}, MethodOutcome::Kind::kError, "native_host_error", "x", {}},
      {{{"error", {{"code", "e"}, {"message", "m"}}}, {"result", 1}}, MethodOutcome::Kind::kError, "e", "m", {}},
      {{{"error", nullptr}, {"result", 2}}, MethodOutcome::Kind::kSuccess, "", "", std::int64_t{2}},
      {{{"error", "text"}, {"result", 3}}, MethodOutcome::Kind::kSuccess, "", "", std::int64_t{3}},
      {json::object(), MethodOutcome::Kind::kError, "native_response_invalid",
       "Получен некорректный ответ службы подключения.", {}},
      {{{"result", 9223372036854775808ull}}, MethodOutcome::Kind::kError, "native_response_invalid",
       "Получен некорректный ответ службы подключения.", {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto index = calls_.Call("ostrevane/vpn", "status");
    Drain();
    json answer = cases[i].answer;
    // One call is forwarded per case, so case i carries id i + 1, the newest request.
    answer["id"] = host_.outgoing_.size();  // ids count from 1, one per forwarded call
    Answer(answer);
    ASSERT_TRUE(calls_.Answered(index)) << i;
    const auto& got = calls_[index];
    EXPECT_EQ(got.kind, cases[i].kind) << i;
    EXPECT_EQ(got.code, cases[i].code) << i;
    EXPECT_EQ(got.message, cases[i].message) << i;
    EXPECT_EQ(got.value, cases[i].value) << i;
  }
  // An answer for an id that is not pending changes nothing.
  Answer({{"id", 999}, {"result", 1}});
  EXPECT_EQ(calls_.size(), cases.size());
}

TEST_F(CallRouterTest, ForwardedCallsTimeOutAndLateAnswersAreDropped) {
  MakeRouter();
  auto call = calls_.Call("ostrevane/vpn", "connect");
  Drain();
  // One millisecond short of kCallTimeout the call stays pending; at exactly the timeout the next
  // sweep fails it, so a deadline counts as passed once reached.
  clock_.Advance(CallRouter::kCallTimeout - std::chrono::milliseconds(1));
  router_->ExpirePendingCalls();
  Drain();
  EXPECT_FALSE(calls_.Answered(call));
  clock_.Advance(std::chrono::milliseconds(1));
  router_->ExpirePendingCalls();
  Drain();
  EXPECT_TRUE(calls_.IsError(call, "native_host_timeout", "Операция заняла слишком много времени."));
  // Id 1 was already answered with the timeout, so this late answer is dropped and the outcome
  // stays an error.
  Answer({{"id", 1}, {"result", "late"}});
  EXPECT_EQ(calls_[call].kind, MethodOutcome::Kind::kError);
}

TEST_F(CallRouterTest, PickConfigHasNoDeadlineAndIsOneAtATime) {
  MakeRouter();
  auto pick = calls_.Call("ostrevane/files", "pickConfig");
  auto second = calls_.Call("ostrevane/files", "pickConfig");
  Drain();
  // The second pick is refused while the first one's job has not answered.
  EXPECT_TRUE(calls_.IsError(second, "file_picker_busy", "Выбор файла уже открыт."));
  // An hour passes without the pick expiring, because pickConfig has no deadline.
  clock_.Advance(std::chrono::hours(1));
  router_->ExpirePendingCalls();
  Drain();
  EXPECT_FALSE(calls_.Answered(pick));
  pickAnswer_ = {{"localPicker", true}, {"result", {{"content", "[Interface]"}, {"name", "a.conf"}}}};
  RunJobAndDispatch();
  EXPECT_EQ(calls_[pick].value, ChannelValue(ChannelMap{{"content", "[Interface]"}, {"name", "a.conf"}}));
  // The busy refusal used id 2, so the new pick is call 3; it is accepted.
  auto third = calls_.Call("ostrevane/files", "pickConfig");
  Drain();
  // Only the new job is queued, since RunJob removed the first.
  EXPECT_EQ(host_.jobs_.size(), 1u);
  EXPECT_EQ(host_.jobs_.front().first, 3u);
  EXPECT_FALSE(calls_.Answered(third));
}

TEST_F(CallRouterTest, PickerIsFreedEvenWhenItsCallIsGone) {
  MakeRouter();
  calls_.Call("ostrevane/files", "pickConfig");
  Drain();
  // The pick's caller is answered here, yet its job is still queued and runs below.
  router_->FailAllPending("native_host_closed", "Приложение завершает работу.");
  host_.RunJob();
  // The job's answer finds no pending call but still frees the picker, so the next pick queues a
  // job instead of being refused.
  router_->DispatchIncoming();
  auto again = calls_.Call("ostrevane/files", "pickConfig");
  Drain();
  EXPECT_FALSE(calls_.Answered(again));
  EXPECT_EQ(host_.jobs_.size(), 1u);
}

TEST_F(CallRouterTest, OnlyThePickersOwnJobFreesIt) {
  MakeRouter();
  auto forwarded = calls_.Call("ostrevane/vpn", "status");
  auto pick = calls_.Call("ostrevane/files", "pickConfig");
  Drain();
  // The host answers its own call and an unknown id, both claiming to be the picker.
  Answer({{"id", 1u}, {"localPicker", true}, {"result", "ok"}});
  Answer({{"id", 77u}, {"localPicker", true}, {"result", nullptr}});
  // The host's answer for id 1 answers the forwarded call, and the unknown id 77 is ignored;
  // neither frees the picker, because neither came from a local job.
  EXPECT_EQ(calls_[forwarded].value, ChannelValue(std::string("ok")));
  auto second = calls_.Call("ostrevane/files", "pickConfig");
  Drain();
  EXPECT_TRUE(calls_.IsError(second, "file_picker_busy", "Выбор файла уже открыт."));
  // Only the pick's own job frees it, after which a third pick queues again.
  RunJobAndDispatch();
  EXPECT_EQ(calls_[pick].kind, MethodOutcome::Kind::kSuccess);
  auto third = calls_.Call("ostrevane/files", "pickConfig");
  Drain();
  EXPECT_FALSE(calls_.Answered(third));
  EXPECT_EQ(host_.jobs_.size(), 1u);
}

TEST_F(CallRouterTest, WithTheHostUnavailableLocalCallsStillReachTheCaller) {
  // The host has already failed when the router is built.
  host_.failed_ = true;
  MakeRouter();
  auto forwarded = calls_.Call("ostrevane/vpn", "status");
  auto account = calls_.Call("ostrevane/links", "openAccount");
  auto pick = calls_.Call("ostrevane/files", "pickConfig");
  Drain();
  // The forwarded call fails at once, while the local jobs are queued as usual and still answer
  // their callers.
  EXPECT_TRUE(calls_.IsError(forwarded, "native_host_unavailable", "Не удалось обратиться к службе подключения. Перезапустите приложение."));
  RunJobAndDispatch();  // the account page
  EXPECT_EQ(calls_[account].kind, MethodOutcome::Kind::kSuccess);
  EXPECT_FALSE(calls_.Answered(pick));  // still waiting for its file
  pickAnswer_ = {{"localPicker", true}, {"result", {{"content", "x"}, {"name", "b.conf"}}}};
  RunJobAndDispatch();
  EXPECT_EQ(calls_[pick].kind, MethodOutcome::Kind::kSuccess);
}

TEST_F(CallRouterTest, HostFailureFailsForwardedCallsAndLocalOnesOnlyWhenClosing) {
  MakeRouter();
  auto forwarded = calls_.Call("ostrevane/vpn", "status");
  auto pick = calls_.Call("ostrevane/files", "pickConfig");
  Drain();
  host_.failed_ = true;
  // DispatchIncoming notices the failure and sweeps: forwarded calls fail with the host-failed
  // text, which differs from the send-failure text, while the pick keeps waiting.
  router_->DispatchIncoming();
  Drain();
  EXPECT_TRUE(calls_.IsError(forwarded, "native_host_unavailable", "Служба подключения недоступна. Перезапустите приложение."));
  EXPECT_FALSE(calls_.Answered(pick));
  host_.closing_ = true;
  // Once the host is also closing, the sweep fails local calls too.
  router_->DispatchIncoming();
  Drain();
  EXPECT_TRUE(calls_.IsError(pick, "native_host_unavailable", "Служба подключения недоступна. Перезапустите приложение."));
}

TEST_F(CallRouterTest, ActivationCodesQueueWhileNoOneListens) {
  MakeRouter();
  // Ten valid codes arrive with no listener; only the newest kMaxQueuedCodes, 'c' through 'j', are
  // kept.
  for (char c = 'a'; c < 'a' + 10; ++c) router_->DeliverActivationCode(std::string(build::kActivationPrefix) + std::string(43, c));
  // A string of the wrong form is not queued.
  router_->DeliverActivationCode("not a code");
  std::vector<ChannelValue> events;
  auto subscription = messenger_.Listen("ostrevane/links/events", {}, calls_.receiver(),
                                        [&](toolkit::EventOutcome e) { events.push_back(std::move(e.value)); });
  // Listening flushes the queue in arrival order.
  Drain();
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events.front(), ChannelValue(std::string(build::kActivationPrefix) + std::string(43, 'c')));
  EXPECT_EQ(events.back(), ChannelValue(std::string(build::kActivationPrefix) + std::string(43, 'j')));
  router_->DeliverActivationCode(kCode);  // sent at once while listened to
  Drain();
  EXPECT_EQ(events.size(), 9u);

  subscription->Cancel();
  Drain();
  // Of the four codes queued after the listener cancels, the adjacent repeat of kCode is
  // collapsed, leaving three.
  for (const auto& code : {kCode, kCode, kOtherCode, kCode}) router_->DeliverActivationCode(code);
  events.clear();
  auto again = messenger_.Listen("ostrevane/links/events", {}, calls_.receiver(),
                                 [&](toolkit::EventOutcome e) { events.push_back(std::move(e.value)); });
  Drain();
  EXPECT_EQ(events, (std::vector<ChannelValue>{kCode, kOtherCode, kCode}));
  // While closing, a delivered code reaches no listener.
  host_.closing_ = true;
  router_->DeliverActivationCode(kOtherCode);
  Drain();
  EXPECT_EQ(events.size(), 3u);
}

TEST_F(CallRouterTest, FailAllPendingAnswersEveryCall) {
  MakeRouter();
  // Both the forwarded call and the local openAccount job are failed with the given code and
  // message.
  auto a = calls_.Call("ostrevane/vpn", "status");
  auto b = calls_.Call("ostrevane/links", "openAccount");
  Drain();
  router_->FailAllPending("native_host_closed", "Приложение завершает работу.");
  Drain();
  EXPECT_TRUE(calls_.IsError(a, "native_host_closed", "Приложение завершает работу."));
  EXPECT_TRUE(calls_.IsError(b, "native_host_closed", "Приложение завершает работу."));
}

}  // namespace
}  // namespace ostrevane::shell
