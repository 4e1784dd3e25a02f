#pragma once

// One request with the application's own HTTP client (QNetworkAccessManager): a connection
// time-out and a deadline on opening the request, a deadline on the response head (from the
// start, or from the moment the request was sent), optionally a deadline on the whole body, on
// the time without progress and on the whole exchange, and a size limit past which the transfer
// stops. Redirects are followed but never to a less safe scheme, or not at all. The body goes to
// a sink as it arrives, or is collected. Time comes from the AppClock, so tests can move it.
//
// Without a manager of the caller's, each request makes one and drops it when it ends; a caller
// that keeps connections alive between requests passes its own, which then lives as long as the
// last request on it.

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "app/async/clock.h"
#include "app/async/task.h"

namespace ostrevane::app {

struct HttpRequestOptions {
  QByteArray method = "GET";
  QUrl url;
  QList<std::pair<QByteArray, QByteArray>> headers;
  std::optional<QByteArray> body;
  std::optional<QSslConfiguration> tls;
  std::shared_ptr<QNetworkAccessManager> manager;
  bool followRedirects = true;
  // Every status is an answer whose body is read (kind ok with its statusCode); otherwise an
  // answer outside 2xx ends the transfer at its head as `status`.
  bool readAnyStatus = false;
  // How long an idle connection stays open for the next request (only with a manager of the
  // caller's); Qt's default without it.
  std::optional<std::chrono::seconds> idleTimeout;
  std::chrono::milliseconds connectTimeout{12'000};                // until connected or sent
  std::optional<std::chrono::milliseconds> openTimeout;            // until the request is sent
  std::optional<std::chrono::milliseconds> headTimeout{18'000};    // from the start to the head
  std::optional<std::chrono::milliseconds> responseTimeout;        // from the request sent to the head
  std::optional<std::chrono::milliseconds> bodyTimeout;            // from the head to the end of the body
  std::optional<std::chrono::milliseconds> stallTimeout;           // the longest pause between two pieces
  std::optional<std::chrono::milliseconds> totalTimeout;           // from the start to the end
  std::int64_t maxBytes = 1 << 20;
  // Takes each piece of the body; false stops the transfer as failed. Without a sink the body is
  // collected into the outcome.
  std::function<bool(const QByteArray&)> sink;
  // The bytes received so far and the announced length (0 when unknown), after each piece.
  std::function<void(std::int64_t received, std::int64_t expected)> progress;
};

struct HttpOutcome {
  enum class Kind {
    ok,          // an answer, body complete (2xx, or any status with readAnyStatus)
    status,      // an answer outside 2xx (statusCode)
    timedOut,    // one of the deadlines
    stalled,     // no progress for stallTimeout
    tooLarge,    // the announced length or the body passed maxBytes
    sinkFailed,  // the sink refused a piece
    failed,      // any other transport failure
  };
  Kind kind = Kind::failed;
  int statusCode = 0;
  std::int64_t received = 0;
  std::int64_t contentLength = 0;  // 0 when the answer announced none
  QByteArray body;
};

Task<HttpOutcome> httpRequest(HttpRequestOptions options, AppClock& clock);

}  // namespace ostrevane::app
