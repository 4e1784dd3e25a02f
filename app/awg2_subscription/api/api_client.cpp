/*
 * Builds the service API's requests, sends them through the transport and turns the answers into
 * results. Each path is resolved against the base address and refused unless the result is https
 * on the service host. requestJson then hands the request to the transport under a deadline and
 * reads the answer with readAwg2Response. activate checks the code's form, builds the body once
 * and loops in activateLoop, retrying transient failures with growing sleeps on the client's clock
 * while isCurrent holds; manifest sends one GET and readManifest parses the document. The static
 * coroutines reach the client through a raw pointer after each suspension, so the client must
 * outlive every task they return.
 */
#include "app/awg2_subscription/api/api_client.h"

#include <QUrl>

#include "app/async/async.h"
#include "app/awg2_subscription/activation_input.h"
#include "app/support/text.h"
#include "ostrevane/build_settings.h"

namespace ostrevane::app {

namespace {

// Both caps are applied by activationBody after trimming and are counted in code points, so a name
// of four-byte characters can reach four times the cap in bytes.
constexpr std::size_t kMaxDeviceNameCodePoints = 120;
constexpr std::size_t kMaxAppVersionCodePoints = 64;
// Counts retries after the first attempt, so at most three requests go out (attempts 0, 1 and 2).
constexpr int kMaxActivationRetries = 2;

// The first `limit` code points of the trimmed text.
std::string cutCodePoints(std::string_view text, std::size_t limit) {
  text = trimText(text);
  std::size_t pos = 0;
  // pos only ever stops between code points, so the cut never splits a character; e.g. 130
  // four-byte characters with a limit of 120 give 480 bytes. Text that is empty after trimming
  // skips the loop and gives "".
  for (std::size_t count = 0; count < limit && pos < text.size(); ++count) decodeUtf8(text, pos);
  return std::string(text.substr(0, pos));
}

}  // namespace

// Qt gives the host lower-cased, while the setting may be written with capitals.
std::optional<std::string> resolveOnServiceHost(const std::string& base, const std::string& path,
                                                std::string_view serviceHost) {
  // Resolution follows the usual relative-reference rules: "manifest" against a base ending in
  // "/api/awg2/" gives ".../api/awg2/manifest", and a base without the trailing slash would lose
  // its last segment.
  const QUrl url = QUrl(QString::fromStdString(base)).resolved(QUrl(QString::fromStdString(path)));
  // Plain http, or a host that only begins with the service host, gives none, and requestJson then
  // fails with invalid_api_endpoint before anything is sent.
  if (url.scheme() != "https" || url.host().toStdString() != asciiLower(serviceHost)) return std::nullopt;
  return url.toString(QUrl::FullyEncoded).toStdString();
}

namespace {

// A format error of a transport or a document becomes invalid_server_response.
Awg2Failure asServiceFailure(const Awg2Failure& failure, int status) {
  // Service errors pass unchanged; only a FormatError, such as a body that is not UTF-8, is
  // replaced. requestJson passes status 0, so the result there always carries 0.
  if (std::holds_alternative<Awg2ApiException>(failure)) return failure;
  return Awg2ApiException("invalid_server_response", status >= 400 ? status : 0);
}

}  // namespace

// The transport is owned, while the clock is held by reference and must outlive the client.
Awg2ApiClient::Awg2ApiClient(std::unique_ptr<Awg2HttpTransport> transport, AppClock& clock, std::string baseUri)
    : transport_(std::move(transport)), clock_(clock), baseUri_(std::move(baseUri)) {}

std::string Awg2ApiClient::defaultBaseUri() { return "https://" + std::string(build::kServiceHost) + "/api/awg2/"; }

// The keys come out in insertion order, which the test checks against the relay fixture.
Json Awg2ApiClient::activationBody(const std::string& code, const std::string& installationId,
                                   const std::string& deviceName, const std::string& appVersion) {
  Json body = Json::object();
  body["code"] = code;
  body["installation_id"] = installationId;
  body["device_name"] = cutCodePoints(deviceName, kMaxDeviceNameCodePoints);
  body["app_version"] = cutCodePoints(appVersion, kMaxAppVersionCodePoints);
  return body;
}

// The client lives as long as the application controller, which outlives its requests.
Task<Awg2Result<Json>> Awg2ApiClient::requestJson(Awg2ApiClient* client, std::string method, std::string path,
                                                  std::optional<std::string> bearer, std::optional<Json> body,
                                                  std::chrono::milliseconds responseTimeout) {
  std::optional<std::string> url = resolveOnServiceHost(client->baseUri_, path);
  // A refused address produces no transport request at all.
  if (!url) co_return serviceError("invalid_api_endpoint", 0);
  Awg2HttpRequest request{.method = std::move(method),
                          .url = std::move(*url),
                          .bearer = std::move(bearer),
                          .body = body ? std::optional(compactJson(*body)) : std::nullopt,
                          .responseTimeout = responseTimeout};
  // WithDeadline gives none when the deadline passes first; for the manifest that is 25 s + 15 s =
  // 40 s, as the time-out test shows.
  std::optional<Awg2Result<Awg2HttpResponse>> answer =
      co_await WithDeadline(client->transport_->request(std::move(request)), responseTimeout + kTransportGrace,
                            client->clock_);
  if (!answer) co_return serviceError("network_timeout", 0);
  // Transport failures keep their service code; a transport format error becomes
  // invalid_server_response with status 0.
  if (!*answer) co_return std::unexpected(asServiceFailure(answer->error(), 0));
  // The status, size and `success` checks all happen in readAwg2Response.
  co_return readAwg2Response(**answer);
}

Task<Awg2Result<Awg2ActivationResult>> Awg2ApiClient::activate(std::string code, std::string installationId,
                                                               std::string deviceName, std::string appVersion,
                                                               std::function<void()> onRetry,
                                                               std::function<bool()> isCurrent) {
  if (!isAwg2ActivationCode(code)) {
    // The task is already finished, so a malformed code never reaches the transport or the retry
    // loop.
    return Task<Awg2Result<Awg2ActivationResult>>::Ready(serviceError("activation_not_found", 404));
  }
  // The body is built once and resent unchanged on every attempt.
  return activateLoop(this, activationBody(code, installationId, deviceName, appVersion), std::move(onRetry), std::move(isCurrent));
}

Task<Awg2Result<Awg2ActivationResult>> Awg2ApiClient::activateLoop(Awg2ApiClient* client, Json body,
                                                                   std::function<void()> onRetry,
                                                                   std::function<bool()> isCurrent) {
  for (int attempt = 0;; ++attempt) {
    // Checked before each attempt, including the first.
    if (!isCurrent()) co_return serviceError("request_cancelled", 0);
    Awg2Result<Json> answer =
        co_await requestJson(client, "POST", "activate", std::nullopt, body, kDefaultResponseTimeout);
    if (answer) {
      auto result = Awg2ActivationResult::fromJson(*answer);
      // A document that does not read returns at once and is never retried.
      if (!result) co_return std::unexpected(Awg2Failure(result.error()));
      co_return *result;
    }
    // Attempts 0 and 1 may retry and attempt 2 returns; a non-transient error such as 401 returns
    // on the first failure.
    if (attempt >= kMaxActivationRetries || !isTransientFailure(answer.error())) co_return std::unexpected(answer.error());
    // Checked again after the failure, so a cancelled activation neither calls onRetry nor sleeps.
    if (!isCurrent()) co_return serviceError("request_cancelled", 0);
    onRetry();
    // Sleeps 1 s after the first failure and 2 s after the second; e.g. the second request goes
    // out at 1000 ms, not 999 ms.
    co_await SleepFor(client->clock_, std::chrono::seconds(attempt + 1));
  }
}

// The token becomes the bearer header; no retry happens here.
Task<Awg2Result<Awg2Manifest>> Awg2ApiClient::manifest(std::string deviceToken) {
  return readManifest(requestJson(this, "GET", "manifest", std::move(deviceToken), std::nullopt, kManifestResponseTimeout));
}

Task<Awg2Result<Awg2Manifest>> Awg2ApiClient::readManifest(Task<Awg2Result<Json>> answer) {
  Awg2Result<Json> object = co_await answer;
  if (!object) co_return std::unexpected(object.error());
  auto manifest = Awg2Manifest::fromJson(*object);
  // The reader's FormatError is kept as it is, not mapped to a service error.
  if (!manifest) co_return std::unexpected(Awg2Failure(manifest.error()));
  co_return *manifest;
}

void Awg2ApiClient::close() {
  // Guards against a null transport.
  if (transport_) transport_->close();
}

}  // namespace ostrevane::app
