/*
 * Tests the delivery rules of the message layer and of LifecycleNotifier by driving the Qt event
 * loop step by step. Each test sends, checks that nothing has arrived yet, then calls Drain() or
 * sendPostedEvents and checks the results. The fixture holds one Messenger, one receiver and the
 * outcomes each Invoke records. EventChannelTest adds an event channel whose handler keeps the
 * latest sink and counts listens and cancels.
 */
#include "platform/toolkit/messenger.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/toolkit/lifecycle.h"
#include "platform/toolkit/testing.h"

namespace ostrevane::toolkit {
namespace {

using testing::Drain;

class MessengerTest : public ::testing::Test {
 protected:
  MessengerTest() { testing::EnsureApp(); }

  // Invokes and records the outcome.
  void Invoke(const std::string& channel, const std::string& method, ChannelValue args = {}) {
    messenger_.InvokeMethod(channel, method, std::move(args), &receiver_,
                            [this](MethodOutcome outcome) { outcomes_.push_back(std::move(outcome)); });
  }

  Messenger messenger_;
  QObject receiver_;
  std::vector<MethodOutcome> outcomes_;
};

TEST_F(MessengerTest, CallPostedBeforeItsHandlerExistsIsDeliveredToIt) {
  // Queued before the channel and handler exist; the lookup at delivery still finds them.
  Invoke("ostrevane/session", "read", "arg");
  MethodChannel channel(messenger_, "ostrevane/session");
  std::vector<MethodCall> calls;
  channel.SetMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    calls.push_back(call);
    result->Success("answer");
  });
  Drain();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "read");
  EXPECT_EQ(calls[0].arguments, ChannelValue("arg"));
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0].kind, MethodOutcome::Kind::kSuccess);
  EXPECT_EQ(outcomes_[0].value, ChannelValue("answer"));
}

TEST_F(MessengerTest, NothingIsDeliveredInsideTheSendingCall) {
  MethodChannel channel(messenger_, "c");
  int handled = 0;
  channel.SetMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> result) {
    ++handled;
    result->Success();
    // The answer is not delivered inside the handler's own call either.
    EXPECT_TRUE(outcomes_.empty());
  });
  Invoke("c", "m");
  EXPECT_EQ(handled, 0);
  // Only events posted to the Messenger are delivered here, so the handler runs while its reply,
  // posted to receiver_, stays queued.
  QCoreApplication::sendPostedEvents(&messenger_);
  EXPECT_EQ(handled, 1);
  EXPECT_TRUE(outcomes_.empty());
  Drain();
  EXPECT_EQ(outcomes_.size(), 1u);
}

TEST_F(MessengerTest, MissingHandlerNotImplementedAndAbandonedResultsAllReadAsMissing) {
  MethodChannel channel(messenger_, "c");
  channel.SetMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    if (call.method == "notImplemented") result->NotImplemented();
    // "drop" lets the result go unanswered.
  });
  // These are three paths to kMissingHandler: an unregistered channel, an explicit NotImplemented,
  // and a result destroyed unanswered when the handler returns.
  Invoke("unregistered", "m");
  Invoke("c", "notImplemented");
  Invoke("c", "drop");
  Drain();
  ASSERT_EQ(outcomes_.size(), 3u);
  for (const auto& outcome : outcomes_) EXPECT_EQ(outcome.kind, MethodOutcome::Kind::kMissingHandler);
}

TEST_F(MessengerTest, OnlyTheFirstCompletionCountsAndErrorsKeepTheirParts) {
  MethodChannel channel(messenger_, "c");
  channel.SetMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult> result) {
    result->Error("some_code", "Сообщение", ChannelMap{{"k", 1}});
    // Ignored, because Error already set answered_.
    result->Success("late");
  });
  Invoke("c", "m");
  Drain();
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0].kind, MethodOutcome::Kind::kError);
  EXPECT_EQ(outcomes_[0].code, "some_code");
  EXPECT_EQ(outcomes_[0].message, "Сообщение");
  EXPECT_EQ(outcomes_[0].details, ChannelValue(ChannelMap{{"k", 1}}));
}

TEST_F(MessengerTest, ReplyToAReceiverThatIsGoneIsDropped) {
  MethodChannel channel(messenger_, "c");
  std::unique_ptr<MethodResult> held;
  channel.SetMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> result) { held = std::move(result); });
  int replies = 0;
  {
    QObject receiver;
    messenger_.InvokeMethod("c", "m", {}, &receiver, [&](MethodOutcome) { ++replies; });
    Drain();
    ASSERT_NE(held, nullptr);
  }
  // The receiver was destroyed inside the block, so Send finds a null QPointer and posts nothing.
  held->Success();
  held.reset();
  // The receiver of a posted reply can also go after the post.
  auto receiver = std::make_unique<QObject>();
  messenger_.InvokeMethod("c", "m", {}, receiver.get(), [&](MethodOutcome) { ++replies; });
  Drain();
  // This result is the one the second call's handler stored. Its reply is posted to a live
  // receiver that is then destroyed before Drain, so Qt drops it.
  held->Success();
  receiver.reset();
  Drain();
  EXPECT_EQ(replies, 0);
}

class EventChannelTest : public MessengerTest {
 protected:
  EventChannelTest() {
    // The handler keeps the newest sink in sink_, so tests can send events on it; onCancel only
    // counts.
    channel_.SetStreamHandler(StreamHandler{
        .onListen =
            [this](const ChannelValue&, std::unique_ptr<EventSink> sink) -> std::optional<StreamError> {
              ++listens_;
              sink_ = std::move(sink);
              return std::nullopt;
            },
        .onCancel = [this](const ChannelValue&) -> std::optional<StreamError> {
          ++cancels_;
          return std::nullopt;
        }});
  }

  std::unique_ptr<EventSubscription> Subscribe(std::vector<EventOutcome>& into) {
    return messenger_.Listen("events", {}, &receiver_, [&into](EventOutcome e) { into.push_back(std::move(e)); });
  }

  // Declared in the derived fixture, so it is destroyed before the base's Messenger and removes
  // its handler from a live one.
  EventChannel channel_{messenger_, "events"};
  std::unique_ptr<EventSink> sink_;
  int listens_ = 0;
  int cancels_ = 0;
};

TEST_F(EventChannelTest, ListenSendAndCancel) {
  std::vector<EventOutcome> events;
  auto subscription = Subscribe(events);
  EXPECT_EQ(listens_, 0);
  Drain();
  ASSERT_EQ(listens_, 1);
  sink_->Success("code-1");
  EXPECT_TRUE(events.empty());
  Drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].value, ChannelValue("code-1"));

  subscription->Cancel();
  // Dropped at Send, because Cancel cleared the shared flag at once; the cancel itself is
  // delivered on the next Drain.
  sink_->Success("after cancel");
  Drain();
  EXPECT_EQ(cancels_, 1);
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(EventChannelTest, NewerListenReplacesTheOlderListener) {
  std::vector<EventOutcome> first, second;
  auto a = Subscribe(first);
  Drain();
  // Released so the first sink survives when the second listen overwrites sink_.
  auto* oldSink = sink_.release();
  auto b = Subscribe(second);
  Drain();
  // Dropped: the second listen's delivery cleared the first listener's flag.
  oldSink->Success("to old");
  sink_->Success("to new");
  // The posted cancel carries the first flag, which no longer matches the stream's, so onCancel is
  // not called and cancels_ stays 0.
  a.reset();  // the old listener's cancel must not end the newer stream
  Drain();
  delete oldSink;
  EXPECT_TRUE(first.empty());
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].value, ChannelValue("to new"));
  EXPECT_EQ(cancels_, 0);
}

TEST_F(MessengerTest, ListenWithoutStreamHandlerReportsMissing) {
  std::vector<EventOutcome> events;
  auto subscription =
      messenger_.Listen("nothing", {}, &receiver_, [&](EventOutcome e) { events.push_back(std::move(e)); });
  Drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, EventOutcome::Kind::kMissingHandler);
}

TEST(LifecycleNotifierTest, ReportsChangesThroughTheLoop) {
  testing::EnsureApp();
  LifecycleNotifier notifier;
  EXPECT_EQ(notifier.state(), std::nullopt);
  std::vector<LifecycleState> seen;
  QObject::connect(&notifier, &LifecycleNotifier::stateChanged, [&](LifecycleState s) { seen.push_back(s); });
  notifier.Report(LifecycleState::kResumed);
  // Equal to the stored state, so it is ignored; only two changes are queued.
  notifier.Report(LifecycleState::kResumed);
  EXPECT_TRUE(seen.empty());
  notifier.Report(LifecycleState::kHidden);
  Drain();
  EXPECT_EQ(notifier.state(), LifecycleState::kHidden);
  // Both queued emissions arrive in order, and each carries the state reported at the time, even
  // though the state is already kHidden when they run.
  EXPECT_EQ(seen, (std::vector<LifecycleState>{LifecycleState::kResumed, LifecycleState::kHidden}));
}

}  // namespace
}  // namespace ostrevane::toolkit
