// The application's HTTP client over real TLS connections to loopback servers with a
// certificate authority made for the test run; deadlines in virtual time.

#include "app/http/http_client.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/async/async.h"
#include "app/http/testing/loopback_tls_server.h"
#include "platform/http/test_servers.h"
#include "platform/toolkit/testing.h"

namespace ostrevane::app {
namespace {

using namespace std::chrono_literals;
using Kind = HttpOutcome::Kind;
using testing::Answer;
using testing::http;

// Collects whatever Qt would print while it lives.
class QtMessages {
 public:
  // A lambda without captures is needed to convert to QtMessageHandler, so the handler reaches the
  // current collector through the static seen_.
  QtMessages() {
    seen_ = &messages_;
    previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
      seen_->push_back(text.toStdString());
    });
  }
  // Puts back whatever handler was installed before this collector.
  ~QtMessages() {
    qInstallMessageHandler(previous_);
    seen_ = nullptr;
  }
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  static inline std::vector<std::string>* seen_ = nullptr;
  std::vector<std::string> messages_;
  QtMessageHandler previous_ = nullptr;
};

class HttpClientTest : public ::testing::Test {
 protected:
  // The certificates are made in the temporary folder before the server reads server.pem and
  // server.key from it; the client trusts ca.pem in addition to the default authorities.
  void SetUp() override {
    toolkit::testing::EnsureApp();
    ASSERT_TRUE(certs.isValid());
    ASSERT_TRUE(ostrevane::testing::MakeTestCertificates(certs.path().toStdString(), "client.test"));
    server.emplace(certs.path());
    tls = QSslConfiguration::defaultConfiguration();
    tls->addCaCertificates(certs.path() + "/ca.pem");
  }

  // With maxBytes at 1000, the 2000-byte answers in these tests are over the limit.
  HttpRequestOptions options(const QString& path) {
    HttpRequestOptions o;
    o.url = server->url(path);
    o.tls = tls;
    o.maxBytes = 1000;
    return o;
  }

  QTemporaryDir certs;
  std::optional<testing::LoopbackTlsServer> server;
  std::optional<QSslConfiguration> tls;  // made once the application object exists
  FakeAppClock clock;
};

// Runs the event loop until the task completes, and returns false if RunUntil gives up.
bool finished(const Task<HttpOutcome>& task) {
  return toolkit::testing::RunUntil([&] { return task.done(); });
}

TEST_F(HttpClientTest, TransfersStoppedAfterTheirAnswerArrivedPrintNothing) {
  // Each is stopped as soon as its head or first piece is seen, often when the reply's own end is
  // already on its way.
  server->answers["/empty-404"] = http(404, "");
  server->answers["/404"] = http(404, R"({"error":"not_found"})");
  server->answers["/503"] = http(503, "down");
  server->answers["/long"] = http(200, QByteArray(2000, 'y'), false);
  server->answers["/announced"] = http(200, QByteArray(2000, 'y'));
  QtMessages printed;
  // Expected ends: the 404 and 503 answers stop at their head as status. /long, sent without a
  // length, stops as tooLarge once more than 1000 bytes arrive. /announced stops at its head
  // because Content-Length 2000 exceeds 1000. /missing gets the server's empty 404.
  for (const char* path : {"/empty-404", "/404", "/503", "/long", "/announced", "/missing"}) {
    // Ten rounds per path vary how far the reply's own end has got when the run stops it.
    for (int round = 0; round < 10; ++round) {
      auto outcome = httpRequest(options(path), clock);
      ASSERT_TRUE(finished(outcome)) << path;
      EXPECT_NE(outcome.result().kind, Kind::ok) << path;
    }
  }
  // Whatever of the stopped replies is still queued is delivered before looking.
  for (int i = 0; i < 50; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  // A warning from Qt, such as one about an error reported twice, would show up in this list.
  EXPECT_EQ(printed.messages(), std::vector<std::string>{});
}

TEST_F(HttpClientTest, EveryStatusIsAnAnswerWhenAsked) {
  server->answers["/404"] = http(404, R"({"error":"activation_used"})");
  server->answers["/503"] = http(503, "<html>down</html>");
  server->answers["/302"] = {"HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 2\r\nConnection: close\r\n\r\n",
                             "{}", false};
  server->answers["/elsewhere"] = http(200, "followed");
  struct Case {
    const char* path;
    int status;
    QByteArray body;
  };
  const Case cases[] = {{"/404", 404, R"({"error":"activation_used"})"}, {"/503", 503, "<html>down</html>"}, {"/302", 302, "{}"}};
  for (const Case& c : cases) {
    HttpRequestOptions o = options(c.path);
    // With readAnyStatus on and redirects off, every status, the 302 included, is read as an
    // answer with its body.
    o.readAnyStatus = true;
    o.followRedirects = false;
    auto outcome = httpRequest(o, clock);
    ASSERT_TRUE(finished(outcome)) << c.path;
    EXPECT_EQ(outcome.result().kind, Kind::ok) << c.path;
    EXPECT_EQ(outcome.result().statusCode, c.status) << c.path;
    EXPECT_EQ(outcome.result().body, c.body) << c.path;
  }
  // Checks that the 302's Location was never requested.
  for (const auto& request : server->requests()) EXPECT_NE(request.path, "/elsewhere");
}

TEST_F(HttpClientTest, MethodHeadersAndBodyAreSentOnASharedManager) {
  server->answers["/post"] = http(200, "ok");
  auto manager = std::make_shared<QNetworkAccessManager>();
  HttpRequestOptions o = options("/post");
  o.method = "POST";
  o.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json; charset=utf-8"}};
  o.body = R"({"code":"x"})";
  o.manager = manager;
  // idleTimeout only takes effect with a manager from the caller; the test checks that such a
  // request still goes out whole and is answered.
  o.idleTimeout = 15s;
  auto outcome = httpRequest(o, clock);
  ASSERT_TRUE(finished(outcome));
  EXPECT_EQ(outcome.result().kind, Kind::ok);
  ASSERT_EQ(server->requests().size(), 1u);
  const auto& request = server->requests()[0];
  EXPECT_EQ(request.method, "POST");
  // The server lower-cases header names, so they are looked up in lower case.
  EXPECT_EQ(request.headers.at("accept"), "application/json");
  EXPECT_EQ(request.headers.at("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(request.body, R"({"code":"x"})");
}

TEST_F(HttpClientTest, AHandshakeThatNeverEndsEndsAtTheConnectionTimeOut) {
  // The silent server accepts but never answers, so the TLS handshake never ends and neither
  // encrypted nor requestSent fires.
  testing::SilentServer silent;
  HttpRequestOptions o = options("/");
  o.url = silent.url("/");
  o.connectTimeout = 10s;
  o.openTimeout = 12s;
  // Without the head deadline, only the 10 s connection time-out and the 12 s open deadline
  // remain, and the earlier of the two must end the run.
  o.headTimeout.reset();
  auto outcome = httpRequest(o, clock);
  // The fake clock moves only on Advance, so 9999 ms falls just short of the connection time-out
  // and 1 ms more reaches it.
  clock.Advance(9999ms);
  EXPECT_FALSE(outcome.done());
  clock.Advance(1ms);
  ASSERT_TRUE(outcome.done());
  EXPECT_EQ(outcome.result().kind, Kind::timedOut);
}

TEST_F(HttpClientTest, ABodyThatStallsEndsAtTheWholeExchangesDeadline) {
  Answer stalled = http(200, QByteArray(10, 'z'));
  // Announcing 100 bytes, sending 10 and keeping the connection open leaves the body unfinished
  // forever.
  stalled.head.replace("Content-Length: 10", "Content-Length: 100");
  stalled.stall = true;
  server->answers["/stall"] = stalled;
  HttpRequestOptions o = options("/stall");
  o.headTimeout.reset();
  // The 20 s response deadline is disarmed when the head arrives, so only the 35 s total deadline,
  // counted from the start, can end the run.
  o.responseTimeout = 20s;
  o.totalTimeout = 35s;
  std::int64_t seen = 0;
  o.progress = [&](std::int64_t received, std::int64_t) { seen = received; };
  auto outcome = httpRequest(o, clock);
  // Waits in real time for the first piece, so the head has been handled before virtual time
  // moves.
  ASSERT_TRUE(toolkit::testing::RunUntil([&] { return seen > 0; }));
  // No virtual time has passed yet, so 34999 ms stays just short of the 35 s total.
  clock.Advance(34'999ms);
  EXPECT_FALSE(outcome.done());
  clock.Advance(1ms);
  ASSERT_TRUE(outcome.done());
  EXPECT_EQ(outcome.result().kind, Kind::timedOut);
}

}  // namespace
}  // namespace ostrevane::app
