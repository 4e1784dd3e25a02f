/*
 * Drives the client through defaultAwg2HttpTransport over fake native channels and a fake clock,
 * so each request travels the relay's channel and time passes only when Advance is called.
 * failureOf scripts one relay reply and returns the failure of a manifest request. The table test
 * checks how each reply becomes a service error, and the other tests check the request on the
 * wire, the host check, the overall deadline, and activation's retries, cancellation, code check,
 * body cuts and document errors.
 */
#include "app/awg2_subscription/api/api_client.h"

#include <gtest/gtest.h>

#include "app/async/clock.h"
#include "app/awg2_subscription/testing/scripted_service.h"
#include "platform/toolkit/testing.h"
#include "app/native_platform/testing/fake_native_channels.h"

namespace ostrevane::app {
namespace {

using fixtures::activateBody;
using fixtures::activationCode;
using fixtures::httpReply;

// One second is enough for a scripted reply. If the manifest unexpectedly succeeds, a FormatError
// is returned so the caller's variant assertion fails instead of reading error() from a value.
Awg2Failure failureOf(const ChannelReply& reply) {
  toolkit::testing::EnsureApp();
  FakeNativeChannels channels;
  FakeAppClock clock;
  channels.Reply("ostrevane/awg2-http", "request", reply);
  Awg2ApiClient client(defaultAwg2HttpTransport(channels, clock), clock);
  auto manifest = client.manifest(fixtures::deviceToken());
  clock.Advance(std::chrono::seconds(1));
  EXPECT_TRUE(manifest.done());
  EXPECT_FALSE(manifest.result());
  return manifest.result() ? Awg2Failure(FormatError{}) : manifest.result().error();
}

TEST(Awg2ApiClient, MapsAnswersToServiceErrors) {
  struct Case {
    ChannelReply reply;
    Awg2ApiException expected;
  };
  // One byte past the limit.
  const std::string big(Awg2ApiClient::kMaxResponseBytes + 1, ' ');
  // Statuses of 400 and above are kept, while answers from the transport itself carry 0. A
  // non-object body reads as {} and, lacking success, gives request_failed. A non-boolean success
  // with a numeric error gives its text as the code. A relay status outside 100..599, a fractional
  // status or a missing body is invalid_server_response, and a relay error code other than the two
  // known ones, or no reply, is network_unavailable.
  const Case cases[] = {
      {httpReply(503, std::string("<html>down</html>")), {"invalid_server_response", 503}},
      {httpReply(200, std::string("{oops")), {"invalid_server_response", 0}},
      {httpReply(200, Json{{"success", false}}), {"request_failed", 0}},
      {httpReply(200, std::string("  ")), {"request_failed", 0}},
      {httpReply(200, std::string("[1,2]")), {"request_failed", 0}},
      {httpReply(404, Json{{"error", "activation_used"}}), {"activation_used", 404}},
      {httpReply(401, std::string("")), {"request_failed", 401}},
      {httpReply(200, Json{{"success", "true"}, {"error", 5}}), {"5", 0}},
      {httpReply(200, big), {"response_too_large", 0}},
      {ChannelReply::Success(Json{{"statusCode", 99}, {"body", "{}"}}), {"invalid_server_response", 0}},
      {ChannelReply::Success(Json{{"statusCode", 200.5}, {"body", "{}"}}), {"invalid_server_response", 0}},
      {ChannelReply::Success(Json{{"statusCode", 200}}), {"invalid_server_response", 0}},
      {ChannelReply::Error("response_too_large", "x"), {"response_too_large", 0}},
      {ChannelReply::Error("network_timeout", "x"), {"network_timeout", 0}},
      {ChannelReply::Error("busy", "x"), {"network_unavailable", 0}},
      {ChannelReply::Missing(), {"network_unavailable", 0}},
  };
  for (const Case& c : cases) {
    Awg2Failure failure = failureOf(c.reply);
    // Stops at the first non-service failure, printing the case's expected code.
    ASSERT_TRUE(std::holds_alternative<Awg2ApiException>(failure)) << c.expected.toString();
    EXPECT_EQ(std::get<Awg2ApiException>(failure), c.expected) << c.expected.toString();
  }
}

// The padding keeps the JSON valid, so only the size decides: exactly kMaxResponseBytes is read
// and one byte more is refused.
TEST(Awg2ApiClient, BodyOfExactlyTheLimitIsRead) {
  std::string body = R"({"success":true,"subscription":{"status":"active"},"profiles":[]})";
  body.resize(Awg2ApiClient::kMaxResponseBytes, ' ');
  auto read = readAwg2Response({200, body});
  ASSERT_TRUE(read);
  body.push_back(' ');
  EXPECT_FALSE(readAwg2Response({200, body}));
}

// ScriptedService answers the relay with fixture documents. A GET carries no body key, so the wire
// object has exactly four keys, and readTimeoutMs is the manifest's 25 s.
TEST(Awg2ApiClient, ManifestRequestOnTheWire) {
  toolkit::testing::EnsureApp();
  FakeNativeChannels channels;
  FakeAppClock clock;
  fixtures::ScriptedService service(channels);
  Awg2ApiClient client(defaultAwg2HttpTransport(channels, clock), clock);
  auto manifest = client.manifest(fixtures::deviceToken());
  clock.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(manifest.done() && manifest.result());
  EXPECT_EQ(manifest.result()->profiles.size(), 1u);
  ASSERT_EQ(service.requests().size(), 1u);
  const Json& wire = service.requests()[0];
  std::vector<std::string> keys;
  for (auto& [key, value] : wire.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"method", "url", "bearer", "readTimeoutMs"}));
  EXPECT_EQ(wire["method"], "GET");
  EXPECT_EQ(wire["url"], "https://" + std::string(build::kServiceHost) + "/api/awg2/manifest");
  EXPECT_EQ(wire["readTimeoutMs"], 25000);
}

// Both a plain-http base on the service host and a foreign https host are refused before anything
// reaches the relay.
TEST(Awg2ApiClient, RefusesAnAddressOffTheServiceHost) {
  toolkit::testing::EnsureApp();
  FakeNativeChannels channels;
  FakeAppClock clock;
  fixtures::ScriptedService service(channels);
  for (std::string base : {"http://" + std::string(build::kServiceHost) + "/api/awg2/", std::string("https://evil.example/api/awg2/")}) {
    Awg2ApiClient client(defaultAwg2HttpTransport(channels, clock), clock, base);
    auto manifest = client.manifest(fixtures::deviceToken());
    clock.Advance(std::chrono::seconds(1));
    ASSERT_TRUE(manifest.done());
    EXPECT_EQ(failureCode(manifest.result().error()), "invalid_api_endpoint");
  }
  EXPECT_TRUE(service.requests().empty());
}

// The case differs on both sides, and the resolved address always shows the lower-cased host. A
// host with an extra suffix and plain http resolve to none.
TEST(Awg2ApiClient, ServiceHostSettingIsComparedIgnoringLetterCase) {
  struct Case {
    std::string base;
    std::string serviceHost;
    std::optional<std::string> resolved;
  };
  const Case cases[] = {
      {"https://api.ostrevane.example/api/awg2/", "API.Ostrevane.Example", "https://api.ostrevane.example/api/awg2/manifest"},
      {"https://API.OSTREVANE.EXAMPLE/api/awg2/", "api.ostrevane.example", "https://api.ostrevane.example/api/awg2/manifest"},
      {"https://Api.Ostrevane.Example/api/awg2/", "API.OSTREVANE.EXAMPLE", "https://api.ostrevane.example/api/awg2/manifest"},
      {"https://api.ostrevane.example.evil/api/awg2/", "API.Ostrevane.Example", std::nullopt},
      {"http://api.ostrevane.example/api/awg2/", "API.Ostrevane.Example", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolveOnServiceHost(c.base, "manifest", c.serviceHost), c.resolved) << c.base << " " << c.serviceHost;
  }
}

// The reply task never finishes, so only the client's deadline ends the request: 25 s response
// time-out plus 15 s grace is 40 s, pending at 39 s and network_timeout at 40 s.
TEST(Awg2ApiClient, TransportThatNeverAnswersTimesOut) {
  toolkit::testing::EnsureApp();
  FakeNativeChannels channels;
  FakeAppClock clock;
  Pending<ChannelReply> never;
  channels.On("ostrevane/awg2-http", "request", [never](const Json&) { return never.task(); });
  Awg2ApiClient client(defaultAwg2HttpTransport(channels, clock), clock);
  auto manifest = client.manifest(fixtures::deviceToken());
  clock.Advance(std::chrono::seconds(39));
  EXPECT_FALSE(manifest.done());
  clock.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(manifest.done());
  EXPECT_EQ(failureCode(manifest.result().error()), "network_timeout");
}

struct ActivationRun {
  Task<Awg2Result<Awg2ActivationResult>> result;
  int retries = 0;
};

// Three 503s with empty bodies give request_failed 503, which is transient. The first request goes
// out at once, the second after 1 s and the third after a further 2 s. After the third failure no
// retry remains, so onRetry has run twice.
TEST(Awg2ApiClient, ActivationRetriesTransientFailuresTwice) {
  toolkit::testing::EnsureApp();
  FakeNativeChannels channels;
  FakeAppClock clock;
  fixtures::ScriptedService service(channels);
  for (int i = 0; i < 3; ++i) service.queueActivate(httpReply(503, std::string("")));
  Awg2ApiClient client(defaultAwg2HttpTransport(channels, clock), clock);
  int retries = 0;
  auto result = client.activate(activationCode(), "0123456789abcdef", "box", "1.1.52", [&] { ++retries; },
                                [] { return true; });
  clock.Advance(std::chrono::milliseconds(999));
  EXPECT_EQ(service.activateCalls(), 1);
  clock.Advance(std::chrono::milliseconds(1));
  EXPECT_EQ(service.activateCalls(), 2);
  clock.Advance(std::chrono::milliseconds(1999));
  EXPECT_EQ(service.activateCalls(), 2);
  clock.Advance(std::chrono::milliseconds(1));
  EXPECT_EQ(service.activateCalls(), 3);
  ASSERT_TRUE(result.done());
  EXPECT_EQ(std::get<Awg2ApiException>(result.result().error()), Awg2ApiException("request_failed", 503));
  EXPECT_EQ(retries, 2);
}

// unauthorized is not retried, so a single call is made. In the second run the 502 is transient:
// DrainEvents lets the first attempt fail while current is still true, so the loop enters its
// sleep, and the check at the top of the next attempt ends it with request_cancelled.
TEST(Awg2ApiClient, ActivationStopsOnAuthorisationErrorsAndWhenAbandoned) {
  toolkit::testing::EnsureApp();
  FakeNativeChannels channels;
  FakeAppClock clock;
  fixtures::ScriptedService service(channels);
  service.queueActivate(httpReply(401, Json{{"error", "unauthorized"}}));
  Awg2ApiClient client(defaultAwg2HttpTransport(channels, clock), clock);
  auto refused = client.activate(activationCode(), "0123456789abcdef", "box", "", [] {}, [] { return true; });
  clock.Advance(std::chrono::seconds(5));
  EXPECT_EQ(failureCode(refused.result().error()), "unauthorized");
  EXPECT_EQ(service.activateCalls(), 1);

  service.queueActivate(httpReply(502, std::string("")));
  bool current = true;
  auto abandoned = client.activate(activationCode(), "0123456789abcdef", "box", "", [&] {}, [&] { return current; });
  DrainEvents();
  current = false;
  clock.Advance(std::chrono::seconds(5));
  ASSERT_TRUE(abandoned.done());
  EXPECT_EQ(failureCode(abandoned.result().error()), "request_cancelled");
}

TEST(Awg2ApiClient, ActivationChecksTheCodeAndCutsTheDeviceName) {
  toolkit::testing::EnsureApp();
  FakeNativeChannels channels;
  FakeAppClock clock;
  fixtures::ScriptedService service(channels);
  Awg2ApiClient client(defaultAwg2HttpTransport(channels, clock), clock);
  const std::string good = activationCode();
  // A truncated code, the code with an extra character, and a truncated code with a foreign
  // character are each refused without a request.
  for (std::string bad : {good.substr(0, 48), good + "A", good.substr(0, 48) + "*"}) {
    auto result = client.activate(bad, "0123456789abcdef", "box", "", [] {}, [] { return true; });
    DrainEvents();
    EXPECT_EQ(std::get<Awg2ApiException>(result.result().error()), Awg2ApiException("activation_not_found", 404));
  }
  EXPECT_EQ(service.activateCalls(), 0);

  std::string name = "  ";
  // After the leading spaces are trimmed, 130 four-byte characters are cut to 120, that is 480
  // bytes.
  for (int i = 0; i < 130; ++i) name += "\U0001F600";  // outside the Basic Multilingual Plane
  const Json body = Awg2ApiClient::activationBody(good, "id", name, " 1.1.52 ");
  std::vector<std::string> keys;
  for (auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "installation_id", "device_name", "app_version"}));
  EXPECT_EQ(body["device_name"].get<std::string>().size(), 120u * 4);
  EXPECT_EQ(body["app_version"], "1.1.52");

  // A well-formed code goes out unchanged in the body the relay receives.
  auto result = client.activate(good, "0123456789abcdef", "box", "", [] {}, [] { return true; });
  clock.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(result.result());
  EXPECT_EQ(result.result()->session.deviceToken, fixtures::deviceToken());
  EXPECT_EQ(Json::parse(service.requests().back()["body"].get<std::string>())["code"], good);
}

// A 200 answer whose document fails to read ends activation with the reader's FormatError after
// one call.
TEST(Awg2ApiClient, ActivationDocumentErrorsAreNotRetried) {
  toolkit::testing::EnsureApp();
  FakeNativeChannels channels;
  FakeAppClock clock;
  fixtures::ScriptedService service(channels);
  service.queueActivate(httpReply(200, activateBody("no-prefix")));
  Awg2ApiClient client(defaultAwg2HttpTransport(channels, clock), clock);
  auto result = client.activate(activationCode(), "0123456789abcdef", "box", "", [] {}, [] { return true; });
  clock.Advance(std::chrono::seconds(5));
  ASSERT_TRUE(result.done());
  EXPECT_EQ(std::get<FormatError>(result.result().error()).message, "Сервер вернул неполные данные активации");
  EXPECT_EQ(service.activateCalls(), 1);
}

}  // namespace
}  // namespace ostrevane::app
