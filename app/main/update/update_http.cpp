/*
 * Runs one HTTP GET per httpGet call through a self-owning HttpGetRun, driven by QNetworkReply
 * signals and AppClock timers. Start sends the request and arms the connect and head deadlines.
 * The first non-redirect head checks the status and announced length, then arms the body deadline
 * and the stall timer. Each data piece is size-checked, handed to the sink or collected, and
 * re-arms the stall timer. Whichever event comes first goes through Finish, guarded by done_,
 * which stops every timer, detaches from the reply, completes the result once and schedules the
 * run's deletion.
 */
#include "app/main/update/update_http.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>

#include <memory>

namespace ostrevane::app {

namespace {

using Kind = HttpGetOutcome::Kind;

// One transfer; it deletes itself (and its manager) when it ends.
class HttpGetRun final : public QObject {
 public:
  // The manager is parented to the run, so the run's deleteLater also removes the manager.
  HttpGetRun(HttpGetOptions options, AppClock& clock, Pending<HttpGetOutcome> result)
      : options_(std::move(options)), clock_(clock), result_(std::move(result)), manager_(new QNetworkAccessManager(this)) {}

  void Start() {
    QNetworkRequest request(options_.url);
    // Redirects are followed, but not from https to plain http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    if (options_.tls) request.setSslConfiguration(*options_.tls);
    reply_ = manager_->get(request);
    // Both deadlines start together. The connect timer is dropped once the request is sent, while
    // the head timer keeps running until a head arrives.
    connectTimer_ = Arm(options_.connectTimeout, Kind::timedOut);
    headTimer_ = Arm(options_.headTimeout, Kind::timedOut);
    QObject::connect(reply_, &QNetworkReply::requestSent, this, [this] { Disarm(connectTimer_); });
    QObject::connect(reply_, &QNetworkReply::metaDataChanged, this, [this] { OnHead(); });
    QObject::connect(reply_, &QNetworkReply::readyRead, this, [this] { OnData(); });
    QObject::connect(reply_, &QNetworkReply::finished, this, [this] { OnFinished(); });
  }

 private:
  // The QPointer makes a timer that fires after the run was deleted do nothing.
  std::shared_ptr<AppTimer> Arm(std::chrono::milliseconds delay, Kind reason) {
    QPointer<HttpGetRun> self(this);
    return clock_.Start(delay, [self, reason] {
      if (self) self->Stop(reason);
    });
  }

  static void Disarm(std::shared_ptr<AppTimer>& timer) {
    if (timer) timer->Stop();
    timer.reset();
  }

  void OnHead() {
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // An invalid status or a 3xx answer is an intermediate redirect hop. It is ignored, so the
    // deadlines keep running across hops.
    if (!status.isValid() || (status.toInt() >= 300 && status.toInt() < 400)) return;  // a redirect hop
    // Only the first final head counts, because OnData and OnFinished may call this again.
    if (headSeen_) return;
    headSeen_ = true;
    Disarm(connectTimer_);
    Disarm(headTimer_);
    outcome_.statusCode = status.toInt();
    if (outcome_.statusCode < 200 || outcome_.statusCode > 299) return Stop(Kind::status);
    bool known = false;
    const qint64 length = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    // A missing, unparsable or non-positive Content-Length is stored as 0, meaning unknown.
    outcome_.contentLength = known && length > 0 ? length : 0;
    // An announced length over the limit stops the transfer before any body is read; for example,
    // Content-Length 2000 against maxBytes 1000.
    if (outcome_.contentLength > options_.maxBytes) return Stop(Kind::tooLarge);
    if (options_.bodyTimeout) bodyTimer_ = Arm(*options_.bodyTimeout, Kind::timedOut);
    RearmStall();
  }

  // Restarting the timer on each piece makes it measure the gap since the last piece, not the
  // total time.
  void RearmStall() {
    if (!options_.stallTimeout) return;
    Disarm(stallTimer_);
    stallTimer_ = Arm(*options_.stallTimeout, Kind::stalled);
  }

  void OnData() {
    if (done_) return;
    // Data can arrive before metaDataChanged has been handled, so the head is checked first, and
    // it may have stopped the run.
    if (!headSeen_) OnHead();
    if (done_) return;
    const QByteArray piece = reply_->readAll();
    if (piece.isEmpty()) return;
    // Checked before counting, so nothing past the limit reaches the sink. With 900 bytes
    // received, a 200-byte piece against maxBytes 1000 stops the transfer.
    if (outcome_.received + piece.size() > options_.maxBytes) return Stop(Kind::tooLarge);
    outcome_.received += piece.size();
    if (options_.sink) {
      if (!options_.sink(piece)) return Stop(Kind::sinkFailed);
    } else {
      outcome_.body.append(piece);
    }
    RearmStall();
    // Called after the sink has accepted the piece, with 0 as the expected length when none was
    // announced.
    if (options_.progress) options_.progress(outcome_.received, outcome_.contentLength);
  }

  void OnFinished() {
    if (done_) return;
    // Drains whatever data is still buffered before the reply's end is judged.
    OnData();
    if (done_) return;
    // An error answer whose head was never handled, such as a short 404, still carries a status.
    // Handling it here reports the status kind instead of failed.
    if (reply_->error() != QNetworkReply::NoError && !headSeen_) {
      const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
      if (status.isValid()) OnHead();
      if (done_) return;
    }
    // Success needs both a clean finish and a seen head.
    Finish(reply_->error() == QNetworkReply::NoError && headSeen_ ? Kind::ok : Kind::failed);
  }

  // Ends the transfer now with `reason`. The reply is deleted rather than aborted: its own end
  // may already be queued from the network thread (a short error answer arrives whole), and an
  // abort before that end is delivered makes Qt report the error twice and print a warning.
  // Deleting it closes the connection all the same and drops whatever is still queued.
  void Stop(Kind reason) {
    // Timers and late signals can all call this, and only the first of them counts.
    if (done_) return;
    Finish(reason);
  }

  void Finish(Kind kind) {
    // Set first, so any callback that runs during the steps below returns at once.
    done_ = true;
    for (auto* timer : {&connectTimer_, &headTimer_, &bodyTimer_, &stallTimer_}) Disarm(*timer);
    // Disconnecting before deleteLater keeps queued reply signals from reaching this run.
    QObject::disconnect(reply_, nullptr, this, nullptr);
    reply_->deleteLater();
    outcome_.kind = kind;
    result_.Complete(std::move(outcome_));
    // The run goes last, after the result is complete, since the result and outcome live in it.
    deleteLater();
  }

  HttpGetOptions options_;
  AppClock& clock_;
  Pending<HttpGetOutcome> result_;
  QNetworkAccessManager* manager_;
  QNetworkReply* reply_ = nullptr;
  HttpGetOutcome outcome_;
  bool headSeen_ = false;
  bool done_ = false;
  std::shared_ptr<AppTimer> connectTimer_, headTimer_, bodyTimer_, stallTimer_;
};

}  // namespace

// The run owns itself and is deleted in Finish. The returned task is its only link to the caller.
Task<HttpGetOutcome> httpGet(HttpGetOptions options, AppClock& clock) {
  Pending<HttpGetOutcome> result;
  auto* run = new HttpGetRun(std::move(options), clock, result);
  run->Start();
  return result.task();
}

}  // namespace ostrevane::app
