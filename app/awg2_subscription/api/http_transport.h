#pragma once

// How the service API client reaches the service: one request and its answer. The native
// transport hands each request to the native host's HTTPS relay over the physical network; in
// test runs of the interface the application's own HTTP client sends it instead.

#include <QSslConfiguration>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/awg2_subscription/api_exception.h"
#include "app/native_platform/native_channels.h"
#include "app/support/format_error.h"

class QNetworkAccessManager;

namespace ostrevane::app {

// A failure of the service flow: a service error (code and HTTP status), or an answer that does
// not read as its document (the reader's Russian message, or an internal English one that
// the client turns into invalid_server_response).
using Awg2Failure = std::variant<Awg2ApiException, FormatError>;

template <typename T>
using Awg2Result = std::expected<T, Awg2Failure>;

// The failure's code: the service error's code, or "" for a format error.
std::string failureCode(const Awg2Failure& failure);
inline bool isCancelled(const Awg2Failure& failure) { return failureCode(failure) == "request_cancelled"; }
// The service error with the code and HTTP status (0: no answer of the service).
inline std::unexpected<Awg2Failure> serviceError(std::string code, int status = 0) {
  return std::unexpected(Awg2Failure(Awg2ApiException(std::move(code), status)));
}
// Transient service errors (Awg2ApiException::isTransient); a format error never is.
bool isTransientFailure(const Awg2Failure& failure);

struct Awg2HttpRequest {
  std::string method;
  std::string url;
  std::optional<std::string> bearer;
  std::optional<std::string> body;
  std::chrono::milliseconds responseTimeout{20'000};
};

struct Awg2HttpResponse {
  int statusCode = 0;
  std::string body;
  bool operator==(const Awg2HttpResponse&) const = default;
};

class Awg2HttpTransport {
 public:
  virtual ~Awg2HttpTransport() = default;
  virtual Task<Awg2Result<Awg2HttpResponse>> request(Awg2HttpRequest request) = 0;
  virtual void close() {}
};

// `request` on ostrevane/awg2-http with {method, url, bearer?, body?, readTimeoutMs}. The answer
// must be {statusCode: 100..599, body: text of at most 2 MiB}; an error answer becomes
// response_too_large or network_timeout by its code and network_unavailable otherwise.
class NativeAwg2HttpTransport final : public Awg2HttpTransport {
 public:
  NativeAwg2HttpTransport(NativeChannels& channels, AppClock& clock) : channels_(channels), clock_(clock) {}
  Task<Awg2Result<Awg2HttpResponse>> request(Awg2HttpRequest request) override;

  // The relay's request object, keys in wire order.
  static Json wireArguments(const Awg2HttpRequest& request);
  // The reading of the relay's answer (steps 2 to 5), for tests.
  static Awg2Result<Awg2HttpResponse> readReply(const ChannelReply& reply);

 private:
  NativeChannels& channels_;
  AppClock& clock_;
};

// The application's own HTTP client, kept for the transport's life so connections are reused:
// the connection made within 10 s and the request sent within 12 s, the head within the
// response time-out after that, the whole exchange within the response time-out plus 15 s;
// redirects are not followed and a body past 2 MiB stops the transfer (response_too_large).
// A time-out is network_timeout, a body that is not UTF-8 a format error, and every other
// failure, a token that cannot go into a header among them, network_unavailable. `close`
// lets requests under way end.
class InProcessAwg2HttpTransport final : public Awg2HttpTransport {
 public:
  static constexpr std::chrono::milliseconds kConnectTimeout{10'000};
  static constexpr std::chrono::milliseconds kOpenTimeout{12'000};
  static constexpr std::chrono::seconds kIdleTimeout{15};
  static constexpr char kUserAgent[] = "OstrevaneVPN/1.1";

  // `tls`: tests add their own authority here.
  explicit InProcessAwg2HttpTransport(AppClock& clock, std::optional<QSslConfiguration> tls = std::nullopt);
  ~InProcessAwg2HttpTransport() override;
  Task<Awg2Result<Awg2HttpResponse>> request(Awg2HttpRequest request) override;
  void close() override;

 private:
  AppClock& clock_;
  std::optional<QSslConfiguration> tls_;
  std::shared_ptr<QNetworkAccessManager> manager_;  // made on the first request
  bool closed_ = false;
};

// The transport of this build: the application's own client in test runs of the interface (the
// test-run variable set), the native relay otherwise.
std::unique_ptr<Awg2HttpTransport> defaultAwg2HttpTransport(NativeChannels& channels, AppClock& clock);

}  // namespace ostrevane::app
