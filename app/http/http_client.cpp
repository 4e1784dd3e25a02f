/*
 * Runs each HTTP request as an HttpRun that owns itself and turns the Qt reply's signals into a
 * single HttpOutcome, delivered through a Pending. Start builds the request, picks get, post or a
 * custom verb, arms the deadlines on the AppClock and connects the reply. The encrypted,
 * requestSent and metaDataChanged signals disarm the early deadlines and arm later ones; readyRead
 * feeds the body to the sink or the outcome, and finished settles the kind. Every deadline, limit
 * or refused piece goes through Stop, and every end goes through Finish, which runs once behind
 * done_, disarms all timers, deletes the reply and the run and completes the result.
 */
#include "app/http/http_client.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>

#include <memory>

namespace ostrevane::app {

namespace {

using Kind = HttpOutcome::Kind;

// The errors Qt sets for an answer's status (4xx, 5xx) once its body has arrived, as opposed to
// a failure of the transfer itself.
bool isStatusError(QNetworkReply::NetworkError error) {
  switch (error) {
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentReSendError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
      return true;
    default:
      return false;
  }
}

// One transfer; it deletes itself (and its reply) when it ends.
class HttpRun final : public QObject {
 public:
  // Without a manager from the caller the run makes its own; the shared_ptr keeps whichever one is
  // used alive for as long as this run.
  HttpRun(HttpRequestOptions options, AppClock& clock, Pending<HttpOutcome> result)
      : options_(std::move(options)), clock_(clock), result_(std::move(result)), manager_(options_.manager) {
    if (!manager_) manager_ = std::make_shared<QNetworkAccessManager>();
  }

  void Start() {
    QNetworkRequest request(options_.url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, options_.followRedirects
                                                                       ? QNetworkRequest::NoLessSafeRedirectPolicy
                                                                       : QNetworkRequest::ManualRedirectPolicy);
    if (options_.idleTimeout) {
      request.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute,
                           static_cast<int>(options_.idleTimeout->count()));
    }
    if (options_.tls) request.setSslConfiguration(*options_.tls);
    for (const auto& [name, value] : options_.headers) request.setRawHeader(name, value);
    // A GET that has a body, or any verb other than GET and POST, goes through sendCustomRequest;
    // a POST without a body sends an empty one.
    if (options_.method == "GET" && !options_.body) {
      reply_ = manager_->get(request);
    } else if (options_.method == "POST") {
      reply_ = manager_->post(request, options_.body.value_or(QByteArray()));
    } else {
      reply_ = manager_->sendCustomRequest(request, options_.method, options_.body.value_or(QByteArray()));
    }
    // The connection time-out is always armed and the others only when set; each one ends the run
    // as timedOut unless it is disarmed first.
    connectTimer_ = Arm(options_.connectTimeout);
    if (options_.openTimeout) openTimer_ = Arm(*options_.openTimeout);
    if (options_.headTimeout) headTimer_ = Arm(*options_.headTimeout);
    if (options_.totalTimeout) totalTimer_ = Arm(*options_.totalTimeout);
    // Over TLS the connection deadline ends at the handshake; on a plain connection requestSent
    // ends it instead.
    QObject::connect(reply_, &QNetworkReply::encrypted, this, [this] { Disarm(connectTimer_); });
    QObject::connect(reply_, &QNetworkReply::requestSent, this, [this] { OnSent(); });
    QObject::connect(reply_, &QNetworkReply::metaDataChanged, this, [this] { OnHead(); });
    QObject::connect(reply_, &QNetworkReply::readyRead, this, [this] { OnData(); });
    QObject::connect(reply_, &QNetworkReply::finished, this, [this] { OnFinished(); });
  }

 private:
  // The QPointer makes a timer that fires after this run was deleted do nothing.
  std::shared_ptr<AppTimer> Arm(std::chrono::milliseconds delay, Kind reason = Kind::timedOut) {
    QPointer<HttpRun> self(this);
    return clock_.Start(delay, [self, reason] {
      if (self) self->Stop(reason);
    });
  }

  static void Disarm(std::shared_ptr<AppTimer>& timer) {
    if (timer) timer->Stop();
    timer.reset();
  }

  // Sent again after each redirect hop: the response deadline runs from the first.
  void OnSent() {
    Disarm(connectTimer_);
    Disarm(openTimer_);
    // responseArmed_ keeps later redirect hops from arming the deadline again, and headSeen_ skips
    // it when the head was handled before the send signal.
    if (options_.responseTimeout && !headSeen_ && !responseArmed_) {
      responseArmed_ = true;
      responseTimer_ = Arm(*options_.responseTimeout);
    }
  }

  void OnHead() {
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Example: a 302 with followRedirects returns here and waits for the next hop. With
    // followRedirects off the 302 is the answer, and without readAnyStatus the run ends as status
    // with statusCode 302.
    const bool redirect = status.isValid() && status.toInt() >= 300 && status.toInt() < 400;
    if (!status.isValid() || (redirect && options_.followRedirects)) return;  // a redirect hop
    // metaDataChanged can fire more than once for one answer, and OnData and OnFinished call this
    // too, so only the first final head is handled.
    if (headSeen_) return;
    headSeen_ = true;
    for (auto* timer : {&connectTimer_, &openTimer_, &headTimer_, &responseTimer_}) Disarm(*timer);
    outcome_.statusCode = status.toInt();
    const bool success = outcome_.statusCode >= 200 && outcome_.statusCode <= 299;
    if (!success && !options_.readAnyStatus) return Stop(Kind::status);
    bool known = false;
    const qint64 length = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    // An absent, unparsable, zero or negative Content-Length counts as unknown (0). Example: with
    // maxBytes 1000, a Content-Length of 2000 stops as tooLarge before any body is read.
    outcome_.contentLength = known && length > 0 ? length : 0;
    if (outcome_.contentLength > options_.maxBytes) return Stop(Kind::tooLarge);
    if (options_.bodyTimeout) bodyTimer_ = Arm(*options_.bodyTimeout);
    RearmStall();
  }

  void RearmStall() {
    if (!options_.stallTimeout) return;
    Disarm(stallTimer_);
    stallTimer_ = Arm(*options_.stallTimeout, Kind::stalled);
  }

  void OnData() {
    if (done_) return;
    // Data can arrive before metaDataChanged was handled, so the head is taken here first; it may
    // stop the run, which is why done_ is checked again.
    if (!headSeen_) OnHead();
    if (done_) return;
    const QByteArray piece = reply_->readAll();
    if (piece.isEmpty()) return;
    // The limit counts every byte received, whether or not a sink is set. Example: with maxBytes
    // 1000, pieces of 600 and 500 stop at the second, which is neither passed on nor counted.
    if (outcome_.received + piece.size() > options_.maxBytes) return Stop(Kind::tooLarge);
    outcome_.received += piece.size();
    if (options_.sink) {
      if (!options_.sink(piece)) return Stop(Kind::sinkFailed);
    } else {
      outcome_.body.append(piece);
    }
    // Each accepted piece restarts the stall deadline.
    RearmStall();
    if (options_.progress) options_.progress(outcome_.received, outcome_.contentLength);
  }

  void OnFinished() {
    if (done_) return;
    // Drains whatever is left in the reply before its end is judged.
    OnData();
    if (done_) return;
    const QNetworkReply::NetworkError error = reply_->error();
    // A reply that ends in error before its head was handled may still carry an HTTP status, as a
    // short error answer does; handling that head lets it end as status or be read under
    // readAnyStatus.
    if (error != QNetworkReply::NoError && !headSeen_) {
      const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
      if (status.isValid()) OnHead();
      if (done_) return;
    }
    // Example: a 404 read with readAnyStatus carries ContentNotFoundError, which is a status
    // error, so once its head is seen the kind is ok. A refused connection is not a status error
    // and ends as failed.
    const bool answered = error == QNetworkReply::NoError || (options_.readAnyStatus && isStatusError(error));
    Finish(answered && headSeen_ ? Kind::ok : Kind::failed);
  }

  // Ends the transfer now with `reason`. The reply is deleted rather than aborted: its own end
  // may already be queued from the network thread (a short error answer arrives whole), and an
  // abort before that end is delivered makes Qt report the error twice and print a warning.
  // Deleting it closes the connection all the same and drops whatever is still queued.
  void Stop(Kind reason) {
    if (done_) return;
    Finish(reason);
  }

  // done_ is set first so that a timer or signal reaching the run during completion returns early.
  // The connections are dropped before the reply is scheduled for deletion, so nothing still
  // queued on the reply reaches this run.
  void Finish(Kind kind) {
    done_ = true;
    for (auto* timer : {&connectTimer_, &openTimer_, &headTimer_, &responseTimer_, &bodyTimer_, &stallTimer_,
                        &totalTimer_}) {
      Disarm(*timer);
    }
    QObject::disconnect(reply_, nullptr, this, nullptr);
    reply_->deleteLater();
    outcome_.kind = kind;
    // The outcome is moved into the result, so outcome_ must not be read after this.
    result_.Complete(std::move(outcome_));
    deleteLater();
  }

  HttpRequestOptions options_;
  AppClock& clock_;
  Pending<HttpOutcome> result_;
  std::shared_ptr<QNetworkAccessManager> manager_;
  QNetworkReply* reply_ = nullptr;
  HttpOutcome outcome_;
  bool headSeen_ = false;
  bool responseArmed_ = false;
  bool done_ = false;
  std::shared_ptr<AppTimer> connectTimer_, openTimer_, headTimer_, responseTimer_, bodyTimer_, stallTimer_, totalTimer_;
};

}  // namespace

// The run is allocated on the heap and ends itself with deleteLater in Finish; the caller holds
// only the task.
Task<HttpOutcome> httpRequest(HttpRequestOptions options, AppClock& clock) {
  Pending<HttpOutcome> result;
  auto* run = new HttpRun(std::move(options), clock, result);
  run->Start();
  return result.task();
}

}  // namespace ostrevane::app
