/*
 * Exercises the messenger-backed channels and the fake. The first test runs a real method handler
 * and checks success, error and missing replies, the JSON conversion in both directions, and that
 * replies wait for the event loop. The second destroys the messenger first, then checks that calls
 * are answered at once as missing and that listens stay silent. The third checks that the fake
 * records calls, delivers replies and events only on draining, and drops events whose listener
 * handle is gone.
 */
#include "app/native_platform/native_channels.h"

#include <gtest/gtest.h>

#include "app/async/clock.h"
#include "app/native_platform/testing/fake_native_channels.h"
#include "platform/toolkit/messenger.h"
#include "platform/toolkit/testing.h"

namespace ostrevane::app {
namespace {

TEST(NativeChannelsTest, MessengerCallsCarryJsonBothWaysWithEachOutcome) {
  toolkit::testing::EnsureApp();
  toolkit::Messenger messenger;
  toolkit::MethodChannel vpn(messenger, "ostrevane/vpn");
  toolkit::ChannelValue seen;
  vpn.SetMethodCallHandler([&](const toolkit::MethodCall& call, std::unique_ptr<toolkit::MethodResult> result) {
    if (call.method == "status") seen = call.arguments;
    if (call.method == "status") {
      // 5'000'000'000 exceeds int32, so this checks the int64 path back to a JSON integer.
      result->Success(toolkit::ChannelMap{{"stage", "connected"}, {"rxBytes", std::int64_t{5'000'000'000}}});
    } else if (call.method == "connect") {
      result->Error("invalid_profile", "Некорректные параметры подключения");
    } else {
      // Answered as not implemented, which the channels report as a missing handler.
      result->NotImplemented();
    }
  });
  auto channels = NewMessengerChannels(messenger);

  auto status = channels->Invoke("ostrevane/vpn", "status", Json{{"profileId", "p"}, {"n", 3}, {"list", {1.5, true}}});
  auto connect = channels->Invoke("ostrevane/vpn", "connect", nullptr);
  auto other = channels->Invoke("ostrevane/vpn", "other", nullptr);
  auto nobody = channels->Invoke("ostrevane/none", "x", nullptr);
  EXPECT_FALSE(status.done());  // never answered inside the call
  // Replies arrive only while the event loop runs, so every task is read after this.
  DrainEvents();

  ASSERT_TRUE(status.done());
  EXPECT_EQ(status.result().kind, ChannelReply::Kind::kSuccess);
  EXPECT_EQ(status.result().value, (Json{{"stage", "connected"}, {"rxBytes", 5'000'000'000}}));
  EXPECT_EQ(connect.result().kind, ChannelReply::Kind::kError);
  EXPECT_EQ(connect.result().code, "invalid_profile");
  EXPECT_EQ(other.result().kind, ChannelReply::Kind::kMissingHandler);
  EXPECT_EQ(nobody.result().kind, ChannelReply::Kind::kMissingHandler);
  ASSERT_NE(seen.Find("list"), nullptr);
  EXPECT_EQ(*seen.Find("profileId")->AsString(), "p");
  // The argument 3 fits 32 bits and is therefore sent as int32.
  EXPECT_EQ(seen.Find("n")->kind(), toolkit::ValueKind::kInt32);
}

TEST(NativeChannelsTest, AfterTheMessengerIsGoneCallsAreAnsweredAsMissing) {
  toolkit::testing::EnsureApp();
  auto messenger = std::make_unique<toolkit::Messenger>();
  auto channels = NewMessengerChannels(*messenger);
  // The channels' QPointer turns null here, before any call is made.
  messenger.reset();

  auto cancel = channels->Invoke("ostrevane/ping", "cancel", Json{{"requestId", "r1"}});
  // Done without draining, since a call on a dead messenger is answered synchronously.
  ASSERT_TRUE(cancel.done());
  EXPECT_EQ(cancel.result().kind, ChannelReply::Kind::kMissingHandler);
  int events = 0;
  auto listen = channels->Listen("ostrevane/links", [&](const Json&) { ++events; });
  listen.reset();
  DrainEvents();
  EXPECT_EQ(events, 0);
}

TEST(NativeChannelsTest, FakeRecordsCallsAndDeliversEventsUntilCancelled) {
  toolkit::testing::EnsureApp();
  FakeNativeChannels fake;
  fake.Reply("ostrevane/session", "read", ChannelReply::Success("{}"));
  auto read = fake.Invoke("ostrevane/session", "read", nullptr);
  auto missing = fake.Invoke("ostrevane/session", "clear", nullptr);
  // Not done even though the responder's reply is ready, because the fake also completes through
  // the event loop.
  EXPECT_FALSE(read.done());
  DrainEvents();
  EXPECT_EQ(read.result().value, "{}");
  EXPECT_EQ(missing.result().kind, ChannelReply::Kind::kMissingHandler);
  EXPECT_EQ(fake.CallsOf("ostrevane/session", "read").size(), 1u);

  std::vector<Json> events;
  auto listen = fake.Listen("ostrevane/links/events", [&](const Json& e) { events.push_back(e); });
  fake.Push("ostrevane/links/events", "code-1");
  DrainEvents();
  // Pushed after the first drain, but its handle is destroyed before the next one, so the posted
  // delivery finds its callback gone and "code-2" never arrives.
  fake.Push("ostrevane/links/events", "code-2");
  listen.reset();
  DrainEvents();
  EXPECT_EQ(events, std::vector<Json>{"code-1"});
  // The handle's destructor removed its entry from the fake.
  EXPECT_EQ(fake.listeners("ostrevane/links/events"), 0);
}

}  // namespace
}  // namespace ostrevane::app
