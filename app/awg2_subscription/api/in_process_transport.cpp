/*
 * Sends service requests with the application's own HTTP client instead of the native relay.
 * request refuses what it cannot send and builds HttpRequestOptions with the time-outs and size
 * cap, and readOutcome maps the finished transfer to a response or a service error. The
 * QNetworkAccessManager is made on the first request and shared with each transfer's options;
 * close drops this transport's reference and makes later requests fail at once.
 * defaultAwg2HttpTransport chooses this transport only in UI test runs.
 */
#include <QNetworkAccessManager>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>

#include "app/async/async.h"
#include "app/awg2_subscription/api/api_client.h"
#include "app/awg2_subscription/api/http_transport.h"
#include "app/http/http_client.h"
#include "app/support/test_run.h"

namespace ostrevane::app {

namespace {

// A header value may hold no control character: a line break would start a header of its own.
bool isHeaderValue(std::string_view text) {
  // Tab is the only control byte allowed; DEL and every other byte below 0x20 make the token
  // unusable.
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

Awg2Result<Awg2HttpResponse> responseFrom(const HttpOutcome& outcome) {
  using Kind = HttpOutcome::Kind;
  // Only an ok outcome goes on to decoding; every kind not listed becomes network_unavailable.
  switch (outcome.kind) {
    case Kind::ok: break;
    case Kind::timedOut: return serviceError("network_timeout");
    case Kind::tooLarge: return serviceError("response_too_large");
    default: return serviceError("network_unavailable");
  }
  QStringDecoder utf8(QStringDecoder::Utf8);
  // Decoded only to detect invalid UTF-8; the text itself is not used.
  [[maybe_unused]] const QString text = utf8(outcome.body);
  // This internal message becomes invalid_server_response in the client.
  if (utf8.hasError()) return std::unexpected(Awg2Failure(FormatError{"Invalid AWG2 HTTP response"}));
  // Any status is passed on because readAnyStatus is set; the status checks happen in
  // readAwg2Response.
  return Awg2HttpResponse{outcome.statusCode, outcome.body.toStdString()};
}

Task<Awg2Result<Awg2HttpResponse>> readOutcome(Task<HttpOutcome> transfer) {
  HttpOutcome outcome = co_await transfer;
  co_return responseFrom(outcome);
}

}  // namespace

InProcessAwg2HttpTransport::InProcessAwg2HttpTransport(AppClock& clock, std::optional<QSslConfiguration> tls)
    : clock_(clock), tls_(std::move(tls)) {}

InProcessAwg2HttpTransport::~InProcessAwg2HttpTransport() = default;

Task<Awg2Result<Awg2HttpResponse>> InProcessAwg2HttpTransport::request(Awg2HttpRequest request) {
  using Answer = Task<Awg2Result<Awg2HttpResponse>>;
  const QUrl url(QString::fromStdString(request.url), QUrl::StrictMode);
  // A closed client, or a request that cannot be built, sends nothing.
  if (closed_ || !url.isValid() || (request.bearer && !isHeaderValue(*request.bearer))) {
    // Nothing is sent, and the task is already finished.
    return Answer::Ready(serviceError("network_unavailable"));
  }
  if (!manager_) manager_ = std::make_shared<QNetworkAccessManager>();
  HttpRequestOptions options{.method = QByteArray::fromStdString(request.method),
                             .url = url,
                             .headers = {{"Accept", "application/json"}, {"User-Agent", kUserAgent}},
                             .tls = tls_,
                             .manager = manager_,
                             .followRedirects = false,
                             .readAnyStatus = true,
                             .idleTimeout = kIdleTimeout,
                             .connectTimeout = kConnectTimeout,
                             .openTimeout = kOpenTimeout,
                             .headTimeout = std::nullopt,
                             .responseTimeout = request.responseTimeout,
                             .totalTimeout = request.responseTimeout + Awg2ApiClient::kTransportGrace,
                             .maxBytes = static_cast<std::int64_t>(Awg2ApiClient::kMaxResponseBytes)};
  if (request.bearer) options.headers.emplaceBack("Authorization", QByteArray::fromStdString("Bearer " + *request.bearer));
  if (request.body) {
    options.headers.emplaceBack("Content-Type", "application/json; charset=utf-8");
    options.body = QByteArray::fromStdString(*request.body);
  }
  return readOutcome(httpRequest(std::move(options), clock_));
}

void InProcessAwg2HttpTransport::close() {
  closed_ = true;
  // Later requests are refused through closed_, and a new manager is never made after close.
  manager_.reset();
}

std::unique_ptr<Awg2HttpTransport> defaultAwg2HttpTransport(NativeChannels& channels, AppClock& clock) {
  if (isUiTestRun()) return std::make_unique<InProcessAwg2HttpTransport>(clock);
  return std::make_unique<NativeAwg2HttpTransport>(channels, clock);
}

}  // namespace ostrevane::app
