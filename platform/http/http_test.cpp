#include "platform/http/http.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "platform/http/test_servers.h"

namespace ostrevane::platform::http {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;

constexpr const char* kHost = "test.example";

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the folder name keeps concurrent test runs from sharing certificates or
    // documents.
    dir_ = new fs::path(fs::temp_directory_path() / ("ostrevane-http-" + std::to_string(getpid())));
    fs::create_directories(*dir_);
    ASSERT_TRUE(testing::MakeTestCertificates(*dir_, kHost));
    port_ = testing::FreeLoopbackPort();
    server_ = new ChildProcess(testing::StartFixedTlsServer(*dir_, "127.0.0.1", port_));
    ASSERT_TRUE(testing::WaitForListener("127.0.0.1", port_));
    fs::create_directories(*dir_ / "htdocs");
    // This is the page nghttpd serves as /index.html in NegotiatesHttp2.
    std::ofstream(*dir_ / "htdocs" / "index.html") << "h2 page";
    h2_port_ = testing::FreeLoopbackPort();
    // nghttpd serves the htdocs folder on loopback at h2_port_ with the same key and certificate,
    // so the test CA also verifies it.
    h2_server_ = new ChildProcess({"nghttpd", "-a", "127.0.0.1", "-d", (*dir_ / "htdocs").string(),
                                   std::to_string(h2_port_), (*dir_ / "server.key").string(),
                                   (*dir_ / "server.pem").string()});
    ASSERT_TRUE(testing::WaitForListener("127.0.0.1", h2_port_));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete h2_server_;
    fs::remove_all(*dir_);
    delete dir_;
  }

  // Names resolve to loopback through the hook, never through the system. The hook may be called
  // from several requests at once.
  ClientOptions Options() {
    ClientOptions options;
    options.ca_file = (*dir_ / "ca.pem").string();
    // The lookup is recorded under resolved_mu_ because one client's requests may resolve at the
    // same time. Any host other than kHost fails, which RefusedRequests relies on.
    options.resolve = [this](const ContextPtr&, const std::string& host) -> Result<std::vector<std::string>> {
      {
        std::lock_guard lock(resolved_mu_);
        resolved_.push_back(host);
      }
      if (host != kHost) return Fail("no such host");
      return std::vector<std::string>{"127.0.0.1"};
    };
    return options;
  }
  static std::string Url(const std::string& path, int port = port_) {
    return "https://" + std::string(kHost) + ":" + std::to_string(port) + path;
  }
  // Each call builds a new client, so no connection carries over from an earlier Get.
  Result<Response> Get(const ClientOptions& options, const std::string& url) {
    auto client = NewClient(options);
    EXPECT_TRUE(client.has_value());
    Request request;
    request.url = url;
    return (*client)->Do(Context::Background(), request);
  }

  // The servers and folder are shared by every test in the suite, while resolved_ belongs to a
  // single test's fixture.
  static inline fs::path* dir_ = nullptr;
  static inline int port_ = 0;
  static inline int h2_port_ = 0;
  static inline ChildProcess* server_ = nullptr;
  static inline ChildProcess* h2_server_ = nullptr;
  std::mutex resolved_mu_;
  std::vector<std::string> resolved_;
};

TEST_F(HttpClientTest, RedirectIsReturnedWithItsBody) {
  auto response = Get(Options(), Url("/redirect"));
  ASSERT_TRUE(response.has_value()) << response.error().Message();
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(response->body, "moved");
  bool has_location = false;
  for (const auto& [name, value] : response->headers) {
    if (name == "location") has_location = value == "https://elsewhere.example/";
  }
  EXPECT_TRUE(has_location);
  // Only kHost was looked up, so elsewhere.example from the Location header was never resolved:
  // the 302 was not followed.
  EXPECT_EQ(resolved_, std::vector<std::string>{kHost});
}

TEST_F(HttpClientTest, ProxyVariablesAreIgnored) {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    setenv(name, "http://127.0.0.1:9", 1);
  }
  auto response = Get(Options(), Url("/"));
  // The variables point at loopback port 9. They are unset before any assertion, so a failure here
  // cannot leave them set for later tests.
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
  ASSERT_TRUE(response.has_value()) << response.error().Message();
  EXPECT_EQ(response->body, "hello");
}

TEST_F(HttpClientTest, EverySocketPassesTheHookBeforeItConnects) {
  ClientOptions options = Options();
  std::atomic<int> seen = 0;
  unsigned loopback = if_nametoindex("lo");
  options.protect = [&](int fd) {
    ++seen;
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    // getpeername fails on a socket with no peer, which proves the hook runs before connect; the
    // socket is then bound to the loopback interface by index.
    bool unconnected = getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0;
    int index = static_cast<int>(loopback);
    return unconnected && setsockopt(fd, SOL_SOCKET, SO_BINDTOIFINDEX, &index, sizeof(index)) == 0;
  };
  auto response = Get(options, Url("/"));
  ASSERT_TRUE(response.has_value()) << response.error().Message();
  // One request over a fresh client opens exactly one socket.
  EXPECT_EQ(seen.load(), 1);

  options.protect = [](int) { return false; };
  auto refused = Get(options, Url("/"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "physical socket binding failed");
}

TEST_F(HttpClientTest, ConnectionsAreNotReusedAcrossAChangeOfScope) {
  ClientOptions options = Options();
  std::atomic<int> sockets = 0;
  std::string scope = "before";
  // The comma expression counts each socket that passes the hook and still accepts it.
  options.protect = [&](int) { return ++sockets, true; };
  options.reuse_scope = [&] { return scope; };
  auto client = NewClient(options);
  ASSERT_TRUE(client.has_value());
  Request request;
  request.url = Url("/", h2_port_);
  // Four requests go to the HTTP/2 server through one client. The second reuses the "before"
  // connection, the third sees the scope change and opens a new one, and the fourth reuses that
  // one, so two sockets in all.
  for (const char* now : {"before", "before", "after", "after"}) {
    scope = now;
    auto response = (*client)->Do(Context::Background(), request);
    ASSERT_TRUE(response.has_value()) << response.error().Message();
  }
  EXPECT_EQ(sockets.load(), 2);
}

TEST_F(HttpClientTest, RefusedRequests) {
  ClientOptions untrusted = Options();
  untrusted.ca_file.clear();  // the system's CAs do not know the test CA
  ClientOptions small = Options();
  // The /big body is 4096 bytes, as the two limits show: 4095 fails with kTooLarge while 4096 at
  // the end succeeds.
  small.max_body_bytes = 4095;
  struct Case {
    const char* name;
    ClientOptions options;
    std::string url;
    std::string text;
    ErrorKind kind;
  } cases[] = {
      {"plain http", Options(), "http://test.example:" + std::to_string(port_) + "/", "invalid url",
       ErrorKind::kInvalidArgument},
      {"not a url", Options(), "::", "invalid url", ErrorKind::kInvalidArgument},
      {"unknown name", Options(), "https://other.example/", "resolve other.example", ErrorKind::kOther},
      {"untrusted certificate", untrusted, Url("/"), "request failed", ErrorKind::kOther},
      {"body over the limit", small, Url("/big"), "response body too large", ErrorKind::kTooLarge},
      {"body cut short", Options(), Url("/short"), "request failed", ErrorKind::kReadFailed},
  };
  for (const Case& c : cases) {
    auto response = Get(c.options, c.url);
    ASSERT_FALSE(response.has_value()) << c.name;
    EXPECT_EQ(response.error().text(), c.text) << c.name;
    EXPECT_EQ(response.error().kind(), c.kind) << c.name << ": " << response.error().Message();
  }
  // A limit equal to the body's length is not exceeded, because only a body that would grow past
  // the limit is refused.
  auto exact = Options();
  exact.max_body_bytes = 4096;
  EXPECT_TRUE(Get(exact, Url("/big")).has_value());
}

// A limit that passes before the answer's headers is a time-out; once they are in, what is cut
// short is the reading of the body. The cases run side by side, each waiting out its own limit.
TEST_F(HttpClientTest, TimeLimitsBeforeAndAfterTheHeaders) {
  // The same value serves as both the client's timeout and the context's deadline, so each case
  // ends after about five seconds.
  constexpr std::chrono::seconds kLimit{5};  // ample for the headers to arrive on a busy machine
  ClientOptions limited = Options();
  limited.timeout = kLimit;
  struct Case {
    const char* name;
    ClientOptions options;
    const char* path;
    bool context_deadline;
    ErrorKind kind;
  } cases[] = {
      {"client limit before the headers", limited, "/hang", false, ErrorKind::kDeadlineExceeded},
      {"context deadline before the headers", Options(), "/hang", true, ErrorKind::kDeadlineExceeded},
      {"client limit inside the body", limited, "/stall", false, ErrorKind::kReadFailed},
      {"context deadline inside the body", Options(), "/stall", true, ErrorKind::kReadFailed},
  };
  std::vector<std::future<Result<Response>>> answers;
  for (const Case& c : cases) {
    // The cases run in parallel threads, so the test waits about one limit rather than four. The
    // cases array outlives every future because each get() below runs in this scope.
    answers.push_back(std::async(std::launch::async, [&c, kLimit] {
      auto client = NewClient(c.options);
      if (!client) return Result<Response>(std::unexpected(client.error()));
      auto [ctx, cancel] = c.context_deadline ? Context::WithTimeout(Context::Background(), kLimit)
                                              : Context::WithCancel(Context::Background());
      Request request;
      request.url = Url(c.path);
      auto answer = (*client)->Do(ctx, request);
      // cancel releases the context once the request has returned; it has no effect on an answer
      // already produced.
      cancel();
      return answer;
    }));
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto response = answers[i].get();
    ASSERT_FALSE(response.has_value()) << cases[i].name;
    EXPECT_EQ(response.error().kind(), cases[i].kind) << cases[i].name << ": " << response.error().Message();
    // Is must match kDeadlineExceeded only for the time-out cases. A body cut short by a limit is
    // a read failure, not something a caller testing with Is would treat as a time-out.
    EXPECT_EQ(response.error().Is(ErrorKind::kDeadlineExceeded), cases[i].kind == ErrorKind::kDeadlineExceeded)
        << cases[i].name;
  }
}

TEST_F(HttpClientTest, PostSendsTheBodyWithoutADefaultContentType) {
  auto client = NewClient(Options());
  ASSERT_TRUE(client.has_value());
  Request request{.method = "POST", .url = Url("/echo"), .headers = {}, .body = std::string("{}")};
  auto plain = (*client)->Do(Context::Background(), request);
  ASSERT_TRUE(plain.has_value()) << plain.error().Message();
  // The echo answer shows the Content-Type it received, or "none", then the body. "none" shows
  // that no default form type was added to a POST.
  EXPECT_EQ(plain->body, "none|{}");
  request.headers = {{"Content-Type", "application/json"}};
  auto typed = (*client)->Do(Context::Background(), request);
  ASSERT_TRUE(typed.has_value());
  EXPECT_EQ(typed->body, "application/json|{}");
}

TEST_F(HttpClientTest, NegotiatesHttp2) {
  auto response = Get(Options(), Url("/index.html", h2_port_));
  ASSERT_TRUE(response.has_value()) << response.error().Message();
  EXPECT_EQ(response->status, 200);
  // nghttpd speaks HTTP/2 only, so a 200 here also shows that the negotiation succeeded.
  EXPECT_EQ(response->http_version, 2);
  EXPECT_EQ(response->body, "h2 page");
}

TEST_F(HttpClientTest, DoneContextEndsTheRequest) {
  auto client = NewClient(Options());
  ASSERT_TRUE(client.has_value());
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // The context is done before Do starts. Drive sees this after its first pass and returns
  // kCanceled rather than a time-out, since this context was canceled and had no deadline.
  cancel();
  Request request;
  request.url = Url("/");
  auto response = (*client)->Do(ctx, request);
  ASSERT_FALSE(response.has_value());
  EXPECT_TRUE(response.error().Is(ErrorKind::kCanceled));
}

}  // namespace
}  // namespace ostrevane::platform::http
