/*
 * Relays one allow-listed request to the service host and answers with the reply's status and
 * body. requestControl sends the caller's address through ServicePath (ParseUrl, then DecodePath)
 * and matches the method and decoded path against kAllowed. It then bounds the body and bearer and
 * asks the injected factory for a client with the read timeout and reply cap. The outgoing URL is
 * rebuilt from the host constant and the matched table entry, so escapes or an explicit ":443" in
 * the caller's text never reach the wire. Any HTTP status is answered; only transport errors
 * become public errors, mapped by kind in SendFailure.
 */
#include "site-routing/cmd/ostrevane-native/service_relay.h"

#include <cmath>

#include "ostrevane/build_settings.h"
#include "site-routing/cmd/ostrevane-native/dispatch_args.h"
#include "site-routing/cmd/ostrevane-native/service_url.h"
#include "site-routing/internal/network/http_client.h"

namespace ostrevane::native {

namespace {

using nlohmann::json;

// Used when readTimeoutMs is absent, not a JSON number, or outside 1000..90000.
constexpr std::chrono::milliseconds kDefaultTimeout{30000};

struct AllowedRequest {
  const char* method;
  const char* path;
};
// Method and path must equal one entry exactly and case-sensitively, so "post" or a trailing slash
// is refused.
constexpr AllowedRequest kAllowed[] = {
    {"GET", "/api/awg2/manifest"},
    {"POST", "/api/awg2/activate"},
    {"POST", "/api/awg2/presence"},
};

// The allowed path the address names, or nothing when it is not an address on the service host.
Result<std::string> ServicePath(const std::string& text) {
  auto url = ParseUrl(text);
  // The port may be absent or exactly "443". "host:" yields a present empty port and is refused. A
  // bracketed host is refused even if its text matches, and an empty "?" or "#" still counts as
  // present.
  bool on_host = url && url->scheme == "https" && !url->bracketed &&
                 EqualsIgnoringCase(url->host, build::kServiceHost) && (!url->port || *url->port == "443") &&
                 !url->userinfo && !url->query && !url->fragment;
  if (!on_host) return Refuse("network_unavailable", "Недопустимый адрес сервиса");
  // Decoding comes after the host check, so "%6Danifest" compares as "manifest". A broken escape
  // refuses like a foreign host.
  auto path = DecodePath(url->path);
  if (!path) return Refuse("network_unavailable", "Недопустимый адрес сервиса");
  return *path;
}

std::chrono::milliseconds ReadTimeout(const json& args) {
  auto it = args.find("readTimeoutMs");
  if (it == args.end() || !it->is_number()) return kDefaultTimeout;
  double ms = it->get<double>();
  // Written negated so that a NaN, which fails both comparisons, also falls back to the default.
  if (!(ms >= 1000 && ms <= 90000)) return kDefaultTimeout;
  // Fractions are dropped: 1500.7 becomes 1500 ms.
  return std::chrono::milliseconds(static_cast<long long>(std::floor(ms)));
}

// The error kind decides, not the text. A "too large" message without kTooLarge gets the generic
// message, and a wrapped kind still matches per the tests.
Error SendFailure(const Error& error) {
  if (error.Is(ErrorKind::kTooLarge)) return Error::Public("response_too_large", "Ответ сервера слишком большой");
  if (error.Is(ErrorKind::kDeadlineExceeded)) return Error::Public("network_timeout", "Сервис не ответил вовремя");
  if (error.Is(ErrorKind::kInvalidArgument)) return Error::Public("network_unavailable", "Не удалось подготовить запрос");
  if (error.Is(ErrorKind::kReadFailed)) return Error::Public("network_unavailable", "Не удалось прочитать ответ");
  return Error::Public("network_unavailable", "Не удалось связаться с сервисом");
}

}  // namespace

HttpClientFactory PhysicalHttpClientFactory() {
  return [](std::chrono::milliseconds timeout, std::size_t max_body_bytes) {
    return network::NewPhysicalHTTPClient(timeout, {.max_body_bytes = max_body_bytes});
  };
}

Result<json> requestControl(const ContextPtr& ctx, const json& args, const HttpClientFactory& clients) {
  std::string method = stringField(args, "method");
  auto path = ServicePath(stringField(args, "url"));
  if (!path) return std::unexpected(path.error());
  const AllowedRequest* allowed = nullptr;
  for (const AllowedRequest& candidate : kAllowed) {
    // Table entries are distinct, so at most one candidate matches.
    if (method == candidate.method && *path == candidate.path) allowed = &candidate;
  }
  if (!allowed) return Refuse("network_unavailable", "Недопустимый запрос сервиса");

  std::string body = stringField(args, "body");
  std::string bearer = stringField(args, "bearer");
  // A CR or LF in the token would end the Authorization header line early, so either one refuses
  // the call before any client is made.
  if (body.size() > kMaxRelayBodyBytes || bearer.size() > kMaxBearerBytes ||
      bearer.find_first_of("\r\n") != std::string::npos) {
    return Refuse("invalid_request", "Недопустимый запрос");
  }

  // A reply of exactly the limit passes; one byte more fails the exchange.
  auto client = clients(ReadTimeout(args), kMaxReplyBytes);
  // The factory can fail or hand back a null client; both count as no physical network.
  if (!client || !*client) return Refuse("network_unavailable", "Физическая сеть недоступна");
  platform::http::Request request{
      .method = method,
      .url = "https://" + std::string(build::kServiceHost) + allowed->path,
      .headers = {{"Accept", "application/json"}, {"User-Agent", std::string(build::kUserAgent)}},
  };
  if (!body.empty()) request.headers.emplace_back("Content-Type", "application/json");
  if (!bearer.empty()) request.headers.emplace_back("Authorization", "Bearer " + bearer);
  // An empty POST still says that it carries nothing (Content-Length 0).
  if (!body.empty() || method == "POST") request.body = std::move(body);

  auto reply = (*client)->Do(ctx, request);
  if (!reply) return std::unexpected(SendFailure(reply.error()));
  // Every status, including 401 or 302, is an answer; judging it is left to the caller.
  return json{{"statusCode", reply->status}, {"body", std::move(reply->body)}};
}

}  // namespace ostrevane::native
