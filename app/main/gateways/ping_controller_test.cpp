/*
 * Tests how a ping batch is sent to the native side, which answers resultsFrom accepts, how a
 * cache entry round-trips, and how NativePingController ends a batch. The result tests build
 * answers that echo the batch and vary one thing at a time, so any mismatch shows up as a missing
 * entry. The controller tests drive a fake clock and fake channels. They check that every failing
 * or overdue probeLocations is followed by exactly one cancel carrying the request id, also when
 * the controller is destroyed first. A deadline that fires after the channels are gone still ends
 * the batch.
 */
#include "app/main/gateways/ping_controller.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/native_platform/testing/fake_native_channels.h"
#include "platform/toolkit/testing.h"

namespace ostrevane::app {
namespace {

using namespace std::chrono_literals;

// Sixty-four lower-case hexadecimal digits, the form a valid fingerprint takes; only location a
// carries it, so b shows the null case.
const std::string kFp(64, 'a');

// Every answer and cancel below is checked against the request id r1 and the wifi context set
// here.
PingBatchRequest Batch(Instant startedAt) {
  return {.requestId = "r1",
          .context = {"windows-abc", NetworkTransportKind::wifi},
          .startedAt = startedAt,
          .locations = {LocationModel{.profileId = "a", .host = "a.example", .configFingerprint = kFp},
                        LocationModel{.profileId = "b", .host = "b.example"}}};
}

// measuredAtMillis is read in milliseconds since the epoch, so test instants are converted before
// going into an answer.
std::int64_t Millis(Instant t) { return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count(); }

TEST(PingResultsTest, AnswerMustMatchTheBatch) {
  // The answer is taken 3 s after the batch started; the measurement-time cases below are placed
  // relative to both ends of that span.
  Instant start = Instant(std::chrono::seconds(1'780'000'000));
  Instant now = start + 3s;
  auto batch = Batch(start);
  // A location without a fingerprint is still sent with the key, as null, and the keys keep the
  // order in which they were built.
  EXPECT_EQ(batch.toNative().dump(),
            R"({"requestId":"r1","networkIdentity":"windows-abc","networkTransport":"wifi","profiles":[)"
            R"({"profileId":"a","host":"a.example","configFingerprint":")" + kFp + R"("},)"
            R"({"profileId":"b","host":"b.example","configFingerprint":null}]})");

  // A single element for b, whose null fingerprint matches b having none; status unknown with
  // reason no_response still yields one result.
  Json ok{{"requestId", "r1"}, {"method", "icmp"}, {"networkIdentity", "windows-abc"}, {"networkTransport", "wifi"},
          {"results", {{{"profileId", "b"}, {"configFingerprint", nullptr}, {"status", "unknown"}, {"reason", "no_response"}}}}};
  EXPECT_EQ(batch.resultsFrom(ok, now).size(), 1u);
  // A mismatch in any one of the four echoed keys discards the whole answer, not just one element.
  for (const char* key : {"requestId", "method", "networkIdentity", "networkTransport"}) {
    Json wrong = ok;
    wrong[key] = "other";
    EXPECT_TRUE(batch.resultsFrom(wrong, now).empty()) << key;
  }
  // results must be an array; an object in its place also gives an empty map.
  Json notList = ok;
  notList["results"] = Json::object();
  EXPECT_TRUE(batch.resultsFrom(notList, now).empty());
}

TEST(PingResultsTest, ElementTable) {
  Instant start = Instant(std::chrono::seconds(1'780'000'000));
  Instant now = start + 3s;
  // Passing no instant leaves measuredAtMillis out entirely, which the no measurement time case
  // relies on.
  auto reachable = [&](Json fp, Json latency, std::optional<Instant> at) {
    Json e{{"profileId", "a"}, {"configFingerprint", fp}, {"status", "reachable"}, {"latencyMs", latency}};
    if (at) e["measuredAtMillis"] = Millis(*at);
    return e;
  };
  struct Case {
    const char* name;
    Json results;
    std::optional<PingProbeResult> a;
  };
  // The expected result takes its time from measuredAtMillis and its network from the batch
  // context; it holds no fingerprint or reason, and the defaulted == compares those fields too.
  PingProbeResult good{.state = PingProbeState::reachable, .network = NetworkTransportKind::wifi, .pingMs = 42, .checkedAt = start - 1s};
  // A measurement 1 s before start is kept but 2 s before is not; latency 0 or as text is dropped;
  // a repeated profile id drops both copies; an unknown timeout stays as a default-state result.
  const Case cases[] = {
      {"reachable 1 s before start", {reachable(kFp, 42, start - 1s)}, good},
      {"2 s before start", {reachable(kFp, 42, start - 2s)}, std::nullopt},
      {"6 s after now", {reachable(kFp, 42, now + 6s)}, std::nullopt},
      {"latency 0", {reachable(kFp, 0, start)}, std::nullopt},
      {"latency as text", {reachable(kFp, "42", start)}, std::nullopt},
      {"no measurement time", {reachable(kFp, 42, std::nullopt)}, std::nullopt},
      {"other fingerprint", {reachable(std::string(64, 'b'), 42, start - 1s)}, std::nullopt},
      {"repeated id", {reachable(kFp, 42, start - 1s), reachable(kFp, 42, start - 1s)}, std::nullopt},
      {"unreachable", {{{"profileId", "a"}, {"configFingerprint", kFp}, {"status", "unreachable"}}}, std::nullopt},
      {"unknown timeout",
       {{{"profileId", "a"}, {"configFingerprint", kFp}, {"status", "unknown"}, {"reason", "timeout"}}},
       PingProbeResult{.network = NetworkTransportKind::wifi}},
  };
  // Every case echoes the batch correctly, so only the results element decides whether a is
  // present.
  for (const auto& c : cases) {
    Json answer{{"requestId", "r1"}, {"method", "icmp"}, {"networkIdentity", "windows-abc"}, {"networkTransport", "wifi"},
                {"results", c.results}};
    auto results = Batch(start).resultsFrom(answer, now);
    if (c.a) {
      ASSERT_TRUE(results.contains("a")) << c.name;
      EXPECT_EQ(results["a"], *c.a) << c.name;
    } else {
      EXPECT_FALSE(results.contains("a")) << c.name;
    }
  }
  // Without the key the element is skipped even for a location without a fingerprint; a number id too.
  Json answer{{"requestId", "r1"}, {"method", "icmp"}, {"networkIdentity", "windows-abc"}, {"networkTransport", "wifi"},
              {"results", {{{"profileId", "b"}, {"status", "unknown"}}, {{"profileId", 7}, {"status", "unknown"}}}}};
  // Both elements are skipped: b lacks the configFingerprint key, and the second has a numeric
  // profileId.
  EXPECT_TRUE(Batch(start).resultsFrom(answer, now).empty());
}

// network is not written into the JSON, so fromJson must be given it to reproduce an equal value.
TEST(PingResultsTest, CacheEntryRoundTrip) {
  PingProbeResult r{.state = PingProbeState::unknown, .network = NetworkTransportKind::mobile};
  EXPECT_EQ(r.toJson().dump(), R"({"state":"unknown","pingMs":null,"checkedAt":null,"configFingerprint":null})");
  auto back = PingProbeResult::fromJson(r.toJson(), NetworkTransportKind::mobile);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(**back, r);
  // An unusable state, a wrong-case state or a missing state parses successfully to none, leaving
  // the rest of the cache readable.
  EXPECT_EQ(*PingProbeResult::fromJson(Json{{"state", "checking"}}, {}), std::nullopt);
  EXPECT_EQ(*PingProbeResult::fromJson(Json{{"state", "Reachable"}}, {}), std::nullopt);
  EXPECT_EQ(*PingProbeResult::fromJson(Json::object(), {}), std::nullopt);
  // The cache form accepts a latency written as text, unlike the answer elements above.
  EXPECT_EQ((**PingProbeResult::fromJson(Json{{"state", "reachable"}, {"pingMs", "42"}}, {})).pingMs, 42);
  // Here the outer Parsed holds no value, unlike the none entries above, because the checkedAt
  // value is out of range.
  EXPECT_FALSE(PingProbeResult::fromJson(Json{{"state", "reachable"}, {"checkedAt", 8'640'000'000'000'001}}, {}).has_value());
}

TEST(NativePingControllerTest, EveryFailureCancelsTheBatch) {
  toolkit::testing::EnsureApp();
  FakeAppClock clock;
  FakeNativeChannels channels;
  NativePingController controller(channels, clock);
  // An error answer fails the probe at once, so a cancel follows straight away.
  channels.Reply("ostrevane/ping", "probeLocations", ChannelReply::Error("invalid_request", "Слишком много серверов для проверки"));
  auto refused = controller.probeLocations(Batch(Instant{}));
  DrainEvents();  // cancel has no answer yet: its 300 ms run out
  clock.Advance(300ms);
  // Any failure gives none rather than the error answer.
  ASSERT_TRUE(refused.done());
  EXPECT_EQ(refused.result(), std::nullopt);
  auto cancels = channels.CallsOf("ostrevane/ping", "cancel");
  ASSERT_EQ(cancels.size(), 1u);
  // The cancel carries only the batch's request id.
  EXPECT_EQ(cancels[0].arguments, (Json{{"requestId", "r1"}}));

  // The probe never answers and the cancel answers with an error, so only the 8 s probe deadline
  // can end this batch.
  channels.On("ostrevane/ping", "probeLocations", [](const Json&) { return Pending<ChannelReply>().task(); });
  channels.Reply("ostrevane/ping", "cancel", ChannelReply::Error("x", "y"));
  auto late = controller.probeLocations(Batch(Instant{}));
  // No extra 300 ms is needed because the cancel's error answer arrives at once and is ignored.
  clock.Advance(8000ms);
  ASSERT_TRUE(late.done());
  EXPECT_EQ(channels.CallsOf("ostrevane/ping", "cancel").size(), 2u);

  // A successful answer is returned raw and triggers no cancel; the count stays at two.
  channels.Reply("ostrevane/ping", "probeLocations", ChannelReply::Success(Json{{"results", Json::array()}}));
  auto answered = controller.probeLocations(Batch(Instant{}));
  DrainEvents();
  EXPECT_EQ(answered.result(), std::optional<Json>(Json{{"results", Json::array()}}));
  EXPECT_EQ(channels.CallsOf("ostrevane/ping", "cancel").size(), 2u);
}

// The home screen drops its controller with itself, also while a batch is out: a failure that
// comes later (an error answer, the 8 s deadline) still cancels the batch on the native side.
TEST(NativePingControllerTest, AFailureAfterTheControllerIsGoneStillCancels) {
  toolkit::testing::EnsureApp();
  // The same check runs once with an error answer and once with the 8 s deadline as the failure.
  for (bool expires : {false, true}) {
    FakeAppClock clock;
    FakeNativeChannels channels;
    std::optional<Pending<ChannelReply>> held;
    channels.On("ostrevane/ping", "probeLocations", [&](const Json&) { return held.emplace().task(); });
    // Held on the heap so it can be destroyed while the batch is still out.
    auto controller = std::make_unique<NativePingController>(channels, clock);
    auto batch = controller->probeLocations(Batch(Instant{}));
    // Destroyed before any answer, so the cancel can only come from the batch's own continuation.
    controller.reset();
    if (expires) {
      clock.Advance(8000ms);
    } else {
      held->Complete(ChannelReply::Error("network_changed", "Сеть изменилась"));
      DrainEvents();
    }
    // The cancel is never answered, so its 300 ms deadline must pass before the batch completes.
    clock.Advance(300ms);
    ASSERT_TRUE(batch.done()) << expires;
    EXPECT_EQ(batch.result(), std::nullopt);
    auto cancels = channels.CallsOf("ostrevane/ping", "cancel");
    ASSERT_EQ(cancels.size(), 1u) << expires;
    EXPECT_EQ(cancels[0].arguments, (Json{{"requestId", "r1"}}));
  }
}

// The clock outlives the channels: a deadline after them ends the batch and asks them nothing.
TEST(NativePingControllerTest, ADeadlineAfterTheChannelsAreGoneCancelsNothing) {
  toolkit::testing::EnsureApp();
  FakeAppClock clock;
  auto channels = std::make_unique<FakeNativeChannels>();
  std::optional<Pending<ChannelReply>> held;
  channels->On("ostrevane/ping", "probeLocations", [&](const Json&) { return held.emplace().task(); });
  // The controller is a temporary that is destroyed at the end of this statement, before the
  // deadline runs.
  auto batch = NativePingController(*channels, clock).probeLocations(Batch(Instant{}));
  // With the channels destroyed, only the clock remains to end the batch, and no cancel calls are
  // checked because the fake channels no longer exist.
  channels.reset();
  clock.Advance(8000ms);
  ASSERT_TRUE(batch.done());
  EXPECT_EQ(batch.result(), std::nullopt);
}

}  // namespace
}  // namespace ostrevane::app
