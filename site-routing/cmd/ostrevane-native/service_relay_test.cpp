/*
 * Tests requestControl against ScriptedHttp, which records each client the factory makes and each
 * request sent. Outcome reduces a call to "answered N" or to the public error's "code: message",
 * so one table of cases covers address checks, the allow-list and size limits. The counts on
 * http_.made then show that refusals happen before any client exists. The second test checks
 * timeout parsing, header order and the mapping of transport failures.
 */
#include "site-routing/cmd/ostrevane-native/service_relay.h"

#include "site-routing/cmd/ostrevane-native/services_testing.h"

namespace ostrevane::native {
namespace {

using nlohmann::json;

const std::string kManifest = "https://api.ostrevane.example/api/awg2/manifest";

class RelayTest : public ::testing::Test {
 protected:
  // A refusal without a public error shows as "plain: " plus its text, so a missing mapping stands
  // out in the expected strings.
  std::string Outcome(const json& args) {
    auto answer = requestControl(Context::Background(), args, http_.Factory());
    if (answer) return "answered " + std::to_string((*answer)["statusCode"].get<int>());
    const PublicError* error = answer.error().FindPublic();
    return error ? error->code + ": " + error->message : "plain: " + answer.error().text();
  }
  // Shared by every case in a test, so http_.made and Requests() accumulate across the whole
  // table.
  testing::ScriptedHttp http_;
};

TEST_F(RelayTest, AddressesAndRequests) {
  // Bounds are tested on both sides: a body of 524288 bytes and a bearer of 4096 pass, one byte
  // more is refused. A non-string url such as 5 is refused as an address.
  const std::pair<json, const char*> cases[] = {
      {{{"method", "GET"}, {"url", kManifest}}, "answered 200"},
      {{{"method", "GET"}, {"url", "https://API.OSTREVANE.EXAMPLE/api/awg2/manifest"}}, "answered 200"},
      {{{"method", "GET"}, {"url", "https://api.ostrevane.example:443/api/awg2/manifest"}}, "answered 200"},
      {{{"method", "GET"}, {"url", "https://api.ostrevane.example/api/awg2/%6Danifest"}}, "answered 200"},
      {{{"method", "POST"}, {"url", "https://api.ostrevane.example/api/awg2/activate"}}, "answered 200"},
      {{{"method", "POST"}, {"url", "https://api.ostrevane.example/api/awg2/presence"}}, "answered 200"},
      {{{"method", "GET"}, {"url", "https://api.ostrevane.example:8443/api/awg2/manifest"}}, "network_unavailable: Недопустимый адрес сервиса"},
      {{{"method", "GET"}, {"url", "https://api.ostrevane.example:/api/awg2/manifest"}}, "network_unavailable: Недопустимый адрес сервиса"},
      {{{"method", "GET"}, {"url", kManifest + "?a=1"}}, "network_unavailable: Недопустимый адрес сервиса"},
      {{{"method", "GET"}, {"url", kManifest + "?"}}, "network_unavailable: Недопустимый адрес сервиса"},
      {{{"method", "GET"}, {"url", kManifest + "#top"}}, "network_unavailable: Недопустимый адрес сервиса"},
      {{{"method", "GET"}, {"url", "https://user@api.ostrevane.example/api/awg2/manifest"}}, "network_unavailable: Недопустимый адрес сервиса"},
      {{{"method", "GET"}, {"url", "http://api.ostrevane.example/api/awg2/manifest"}}, "network_unavailable: Недопустимый адрес сервиса"},
      {{{"method", "GET"}, {"url", "https://api.ostrevane.example.evil/api/awg2/manifest"}}, "network_unavailable: Недопустимый адрес сервиса"},
      {{{"method", "GET"}, {"url", "https://api.ostrevane.example/api/awg2/%zz"}}, "network_unavailable: Недопустимый адрес сервиса"},
      {{{"method", "GET"}, {"url", 5}}, "network_unavailable: Недопустимый адрес сервиса"},
      {{{"method", "GET"}, {"url", "https://api.ostrevane.example/api/awg2/presence"}}, "network_unavailable: Недопустимый запрос сервиса"},
      {{{"method", "post"}, {"url", "https://api.ostrevane.example/api/awg2/activate"}}, "network_unavailable: Недопустимый запрос сервиса"},
      {{{"method", "GET"}, {"url", "https://api.ostrevane.example/api/awg2/manifest/"}}, "network_unavailable: Недопустимый запрос сервиса"},
      {{{"method", "POST"}, {"url", "https://api.ostrevane.example/api/awg2/activate"}, {"body", std::string(524288, 'b')}}, "answered 200"},
      {{{"method", "POST"}, {"url", "https://api.ostrevane.example/api/awg2/activate"}, {"body", std::string(524289, 'b')}}, "invalid_request: Недопустимый запрос"},
      {{{"method", "GET"}, {"url", kManifest}, {"bearer", std::string(4096, 't')}}, "answered 200"},
      {{{"method", "GET"}, {"url", kManifest}, {"bearer", std::string(4097, 't')}}, "invalid_request: Недопустимый запрос"},
      {{{"method", "GET"}, {"url", kManifest}, {"bearer", "a\rb"}}, "invalid_request: Недопустимый запрос"},
  };
  // The dump is cut at 120 characters because some cases carry half-megabyte bodies.
  for (const auto& [args, expected] : cases) EXPECT_EQ(Outcome(args), expected) << args.dump().substr(0, 120);
  // Exactly eight cases answer (six plain ones, the largest body, the longest bearer), so eight
  // clients means no refused case reached the factory.
  EXPECT_EQ(http_.made.size(), 8u) << "refusals come before any client is made";
  for (const auto& request : http_.Requests()) {
    EXPECT_TRUE(request.url == kManifest || request.url.starts_with("https://api.ostrevane.example/api/awg2/")) << request.url;
  }
  // Request 3 is the "%6Danifest" case; its URL on the wire is the rebuilt one, equal to
  // kManifest.
  EXPECT_EQ(http_.Requests()[3].url, kManifest) << "the address is written out again";
}

TEST_F(RelayTest, TimeOutsHeadersAndFailures) {
  // Covers both edges of 1000..90000, the values just outside, a numeric string, a fraction
  // floored to 1500 and null; all rejected values give 30000.
  const std::pair<json, long long> timeouts[] = {
      {999, 30000}, {90001, 30000}, {"1500", 30000}, {1500.7, 1500}, {1000, 1000}, {90000, 90000}, {nullptr, 30000}};
  for (const auto& [value, expected] : timeouts) {
    (void)Outcome({{"method", "GET"}, {"url", kManifest}, {"readTimeoutMs", value}});
    // Every call here passes the checks, so made.back() is the client built for this call.
    EXPECT_EQ(http_.made.back().timeout.count(), expected) << value.dump();
    // The reply cap is always kMaxReplyBytes, whatever the timeout.
    EXPECT_EQ(http_.made.back().max_body, 2097152u);
  }

  (void)Outcome({{"method", "POST"}, {"url", "https://api.ostrevane.example/api/awg2/presence"}, {"body", "{}"}, {"bearer", "tok"}});
  auto request = http_.Requests().back();
  // Accept and User-Agent always come first; Content-Type and Authorization are appended in that
  // order only when a body and token exist.
  EXPECT_EQ(request.headers, (std::vector<platform::http::Header>{{"Accept", "application/json"},
                                                                  {"User-Agent", "OstrevaneWindows/1.1.52"},
                                                                  {"Content-Type", "application/json"},
                                                                  {"Authorization", "Bearer tok"}}));
  EXPECT_EQ(request.body, "{}");
  (void)Outcome({{"method", "GET"}, {"url", kManifest}, {"body", 5}, {"bearer", 7}});
  request = http_.Requests().back();
  EXPECT_EQ(request.headers.size(), 2u) << "no content type without a body, no authorization without a token";
  // A GET without a body leaves the optional body unset, unlike an empty POST.
  EXPECT_FALSE(request.body.has_value());

  // Statuses 401 and 302 are answered as-is. Failures map by kind, even when wrapped, and
  // kCanceled or no kind falls to the generic message.
  const std::pair<Result<platform::http::Response>, const char*> failures[] = {
      {platform::http::Response{.status = 401, .body = "{}"}, "answered 401"},
      {platform::http::Response{.status = 302, .body = "moved"}, "answered 302"},
      {Fail(Error("request timed out", ErrorKind::kDeadlineExceeded)), "network_timeout: Сервис не ответил вовремя"},
      {Fail(Error("response body too large", ErrorKind::kTooLarge)), "response_too_large: Ответ сервера слишком большой"},
      {Fail(Error("body", ErrorKind::kTooLarge).Wrap("request failed")), "response_too_large: Ответ сервера слишком большой"},
      {Fail(Error("response body too large")), "network_unavailable: Не удалось связаться с сервисом"},  // the kind decides
      {Fail(Error("invalid url", ErrorKind::kInvalidArgument)), "network_unavailable: Не удалось подготовить запрос"},
      {Fail(Error("reset", ErrorKind::kReadFailed).Wrap("request failed")),
       "network_unavailable: Не удалось прочитать ответ"},
      {Fail(Error("request failed")), "network_unavailable: Не удалось связаться с сервисом"},
      {Fail(Error("request canceled", ErrorKind::kCanceled)), "network_unavailable: Не удалось связаться с сервисом"},
  };
  for (const auto& [reply, expected] : failures) {
    // Always clears earlier replies, so each case gets exactly its own reply.
    http_.Always(reply);
    EXPECT_EQ(Outcome({{"method", "GET"}, {"url", kManifest}}), expected);
  }
  // Makes the factory itself fail, the only route to the "physical network" refusal.
  http_.unavailable = true;
  EXPECT_EQ(Outcome({{"method", "GET"}, {"url", kManifest}}), "network_unavailable: Физическая сеть недоступна");
}

}  // namespace
}  // namespace ostrevane::native
