#pragma once

// One GET with the application's own HTTP client (a QNetworkAccessManager made for it and
// dropped at once after it ends): redirects followed but never to a less safe scheme, a
// connection time-out, a deadline on the response head, optionally a deadline on the whole body
// and a limit on the time without progress, and a size limit. The body goes to a sink as it
// arrives, or is collected. Time comes from the AppClock, so tests can move it.

#include <QByteArray>
#include <QSslConfiguration>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/async/clock.h"
#include "app/async/task.h"

namespace ostrevane::app {

struct HttpGetOptions {
  QUrl url;
  std::optional<QSslConfiguration> tls;
  std::chrono::milliseconds connectTimeout{12'000};
  std::chrono::milliseconds headTimeout{18'000};
  std::optional<std::chrono::milliseconds> bodyTimeout;   // from the head to the end of the body
  std::optional<std::chrono::milliseconds> stallTimeout;  // the longest pause between two pieces
  std::int64_t maxBytes = 1 << 20;
  // Takes each piece of the body; false stops the transfer as failed. Without a sink the body is
  // collected into the outcome.
  std::function<bool(const QByteArray&)> sink;
  // The bytes received so far and the announced length (0 when unknown), after each piece.
  std::function<void(std::int64_t received, std::int64_t expected)> progress;
};

struct HttpGetOutcome {
  enum class Kind {
    ok,          // a 2xx answer, body complete
    status,      // an answer outside 2xx (statusCode)
    timedOut,    // connection, head or body deadline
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

Task<HttpGetOutcome> httpGet(HttpGetOptions options, AppClock& clock);

}  // namespace ostrevane::app
