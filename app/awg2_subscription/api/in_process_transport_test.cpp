// The test-run transport over real TLS connections to a loopback server with a certificate
// authority made for the test run; its deadlines in virtual time.

#include <stdlib.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/async/async.h"
#include "app/awg2_subscription/api/api_client.h"
#include "app/awg2_subscription/api/http_transport.h"
#include "app/http/testing/loopback_tls_server.h"
#include "app/native_platform/testing/fake_native_channels.h"
#include "app/support/test_run.h"
#include "platform/http/test_servers.h"
#include "platform/toolkit/testing.h"

namespace ostrevane::app {
namespace {

using namespace std::chrono_literals;
using testing::http;

// Each test gets its own temporary directory of test certificates, a loopback TLS server that
// serves them, a fake clock and a transport that trusts the test authority. Server and transport
// are optionals because SetUp can build them only once the certificates exist.
class InProcessTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    toolkit::testing::EnsureApp();
    ASSERT_TRUE(certs.isValid());
    // Writes the authority and a server certificate for service.test into the temporary directory.
    // The server reads them from that path, so it is constructed only after this succeeds.
    ASSERT_TRUE(ostrevane::testing::MakeTestCertificates(certs.path().toStdString(), "service.test"));
    server.emplace(certs.path());
    // The default configuration plus the test authority's ca.pem. The untrusting transport in
    // AnswersAndFailuresMapAsTheRelaysDo lacks it and rejects the loopback server.
    QSslConfiguration authority = QSslConfiguration::defaultConfiguration();
    authority.addCaCertificates(certs.path() + "/ca.pem");
    // The transport gets the fake clock, so its time-outs fire only when a test advances that
    // clock.
    transport.emplace(clock, authority);
  }

  Awg2HttpRequest get(const QString& path, std::optional<std::string> bearer = std::nullopt) {
    return {.method = "GET", .url = server->url(path).toStdString(), .bearer = std::move(bearer)};
  }

  // If RunUntil gives up, the expectation fails and a FormatError "unfinished" is returned, so
  // callers never read the result of an unfinished task.
  static Awg2Result<Awg2HttpResponse> await(Task<Awg2Result<Awg2HttpResponse>> task) {
    EXPECT_TRUE(toolkit::testing::RunUntil([&] { return task.done(); }));
    return task.done() ? task.result() : std::unexpected(Awg2Failure(FormatError{"unfinished"}));
  }

  // Gives one comparable string per outcome: "ok", or "format: " plus the message for a
  // FormatError, or else failureCode, which is the service code.
  static std::string failureOf(const Awg2Result<Awg2HttpResponse>& result) {
    if (result) return "ok";
    if (const auto* format = std::get_if<FormatError>(&result.error())) return "format: " + format->message;
    return failureCode(result.error());
  }

  // Still running just before `deadline` (in virtual time from now), network_timeout at it.
  void expectTimeOutAt(const Task<Awg2Result<Awg2HttpResponse>>& result, std::chrono::milliseconds deadline) {
    // With 25s: advancing 24,999 ms must leave the task running and the last 1 ms must end it,
    // which pins the time-out to the exact deadline.
    clock.Advance(deadline - 1ms);
    EXPECT_FALSE(result.done());
    clock.Advance(1ms);
    ASSERT_TRUE(result.done());
    EXPECT_EQ(failureOf(result.result()), "network_timeout");
  }

  // Members are destroyed in reverse order: the transport before the clock it holds, and the
  // directory after the server that reads its files.
  QTemporaryDir certs;
  std::optional<testing::LoopbackTlsServer> server;
  FakeAppClock clock;
  std::optional<InProcessAwg2HttpTransport> transport;
};

TEST_F(InProcessTransportTest, SendsTheHeadersAndBodyOfTheServiceApi) {
  server->answers["/api/awg2/manifest"] = http(200, R"({"success":true})");
  server->answers["/api/awg2/activate"] = http(200, R"({"success":true})");
  auto manifest = await(transport->request(get("/api/awg2/manifest", "OSTRT_token")));
  ASSERT_TRUE(manifest) << failureOf(manifest);
  EXPECT_EQ(*manifest, (Awg2HttpResponse{200, R"({"success":true})"}));
  Awg2HttpRequest activate{.method = "POST", .url = server->url("/api/awg2/activate").toStdString(), .body = R"({"code":"c"})"};
  ASSERT_TRUE(await(transport->request(activate)));

  ASSERT_EQ(server->requests().size(), 2u);
  const auto& sentGet = server->requests()[0];
  EXPECT_EQ(sentGet.method, "GET");
  EXPECT_EQ(sentGet.headers.at("accept"), "application/json");
  EXPECT_EQ(sentGet.headers.at("user-agent"), "OstrevaneVPN/1.1");
  EXPECT_EQ(sentGet.headers.at("authorization"), "Bearer OSTRT_token");
  EXPECT_EQ(sentGet.headers.count("content-type"), 0u);
  const auto& sentPost = server->requests()[1];
  EXPECT_EQ(sentPost.method, "POST");
  EXPECT_EQ(sentPost.headers.at("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(sentPost.headers.count("authorization"), 0u);
  EXPECT_EQ(sentPost.body, R"({"code":"c"})");
}

TEST_F(InProcessTransportTest, AnswersAndFailuresMapAsTheRelaysDo) {
  // A body of exactly kMaxResponseBytes spaces is the largest accepted; the /over answers add one
  // byte.
  const QByteArray limit(Awg2ApiClient::kMaxResponseBytes, ' ');
  const QByteArray notUtf8("{\"success\":\xff}");
  server->answers["/404"] = http(404, R"({"error":"activation_used"})");
  // A raw 302 pointing at /404. The case list expects 302 back, so the transport does not follow
  // it.
  server->answers["/302"] = {"HTTP/1.1 302 Found\r\nLocation: /404\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", "", false};
  server->answers["/limit"] = http(200, limit);
  server->answers["/over"] = http(200, limit + " ");
  // The same over-limit body as /over, built with false as http's last argument; both forms must
  // end as response_too_large.
  server->answers["/over-unannounced"] = http(200, limit + " ", false);
  server->answers["/not-utf8"] = http(200, notUtf8);
  struct Case {
    const char* path;
    std::string failure;
    int status;
  };
  // "ok" with a status means the transport delivered the answer, so a 404 or 302 is no transport
  // failure. The status is checked only for delivered answers.
  const Case cases[] = {
      {"/404", "ok", 404},
      {"/302", "ok", 302},  // redirects are answers, never followed
      {"/limit", "ok", 200},
      {"/over", "response_too_large", 0},
      {"/over-unannounced", "response_too_large", 0},
      {"/not-utf8", "format: Invalid AWG2 HTTP response", 0},
  };
  for (const Case& c : cases) {
    auto result = await(transport->request(get(c.path)));
    EXPECT_EQ(failureOf(result), c.failure) << c.path;
    if (result) {
      EXPECT_EQ(result->statusCode, c.status) << c.path;
    }
  }
  auto limitAnswer = await(transport->request(get("/limit")));
  ASSERT_TRUE(limitAnswer);
  EXPECT_EQ(limitAnswer->body.size(), Awg2ApiClient::kMaxResponseBytes);

  // A certificate of an authority nobody trusts, and a port nobody listens on.
  InProcessAwg2HttpTransport untrusting(clock);
  // Without the test authority the TLS handshake fails, and that ends as network_unavailable, the
  // same code as a refused connection.
  EXPECT_EQ(failureOf(await(untrusting.request(get("/404")))), "network_unavailable");
  const int closedPort = ostrevane::testing::FreeLoopbackPort();
  Awg2HttpRequest refused{.method = "GET", .url = "https://127.0.0.1:" + std::to_string(closedPort) + "/api/awg2/manifest"};
  EXPECT_EQ(failureOf(await(transport->request(refused))), "network_unavailable");
}

TEST_F(InProcessTransportTest, NothingIsSentForATokenThatCannotGoIntoAHeaderOrAfterClose) {
  server->answers["/api/awg2/manifest"] = http(200, R"({"success":true})");
  // The explicit length keeps the NUL byte; each token holds a CR, LF or NUL.
  for (std::string token : {std::string("a\r\nX-Injected: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
    EXPECT_EQ(failureOf(await(transport->request(get("/api/awg2/manifest", token)))), "network_unavailable");
  }
  transport->close();
  EXPECT_EQ(failureOf(await(transport->request(get("/api/awg2/manifest")))), "network_unavailable");
  // None of the four rejected requests reached the server.
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(InProcessTransportTest, AHeadThatNeverComesEndsAtTheResponseTimeOut) {
  server->answers["/api/awg2/manifest"] = testing::silence();
  Awg2HttpRequest request = get("/api/awg2/manifest");
  request.responseTimeout = 25s;
  auto result = transport->request(request);
  // Waits until the server holds the request, so the clock moves only once the response wait has
  // begun.
  ASSERT_TRUE(toolkit::testing::RunUntil([&] { return server->requests().size() == 1; }));
  // The client announced the request as sent before its bytes could reach the server.
  DrainEvents();
  expectTimeOutAt(result, 25s);
}

// The silent server never completes a connection, and the request sets no responseTimeout, so the
// 10 s checked here is the connection time-out.
TEST_F(InProcessTransportTest, AConnectionThatIsNeverMadeEndsAtTheConnectionTimeOut) {
  testing::SilentServer silent;
  auto result = transport->request({.method = "GET", .url = silent.url("/api/awg2/manifest").toStdString()});
  expectTimeOutAt(result, 10s);
}

// The test-run environment variable picks the transport: unset or empty gives the native one, "1"
// the in-process one.
TEST(Awg2TransportChoice, TestRunsUseTheApplicationsOwnClient) {
  toolkit::testing::EnsureApp();
  FakeNativeChannels channels;
  FakeAppClock clock;
  struct Case {
    const char* value;  // nullptr: unset
    bool inProcess;
  };
  for (const Case& c : {Case{nullptr, false}, Case{"", false}, Case{"1", true}}) {
    if (c.value) {
      ::setenv(kTestRunVariable, c.value, 1);
    } else {
      ::unsetenv(kTestRunVariable);
    }
    auto transport = defaultAwg2HttpTransport(channels, clock);
    // Exactly one of the two casts must succeed for each case.
    EXPECT_EQ(dynamic_cast<InProcessAwg2HttpTransport*>(transport.get()) != nullptr, c.inProcess) << (c.value ? c.value : "unset");
    EXPECT_EQ(dynamic_cast<NativeAwg2HttpTransport*>(transport.get()) != nullptr, !c.inProcess) << (c.value ? c.value : "unset");
  }
  ::unsetenv(kTestRunVariable);
}

}  // namespace
}  // namespace ostrevane::app
