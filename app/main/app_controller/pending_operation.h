#pragma once

// A controller operation as QML sees it: an object that finishes once with the outcome. The
// controller creates it; QML owns it (JavaScript ownership) and may drop it early: the operation
// runs on regardless.

#include <QObject>
#include <QString>

#include <expected>

#include "app/async/task.h"
#include "app/awg2_subscription/api/http_transport.h"

namespace ostrevane::app {

using ControllerResult = std::expected<Done, Awg2Failure>;

// The Russian text a screen shows for a failure of a controller operation: the service error's
// publicMessage, or the format error's own message.
QString failureText(const Awg2Failure& failure);

class PendingOperation : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool done READ done NOTIFY finished)
  Q_PROPERTY(bool ok READ ok NOTIFY finished)
  // The service error's code ("" for a format error and on success); "request_cancelled" is
  // never shown.
  Q_PROPERTY(QString errorCode READ errorCode NOTIFY finished)
  // failureText of the failure; "" on success.
  Q_PROPERTY(QString errorText READ errorText NOTIFY finished)

 public:
  // Follows `task` and finishes with its outcome (through the event loop, also when it is done).
  static PendingOperation* track(Task<ControllerResult> task);

  bool done() const { return done_; }
  bool ok() const { return ok_; }
  QString errorCode() const { return errorCode_; }
  QString errorText() const { return errorText_; }

 signals:
  void finished(bool ok, const QString& errorText);

 private:
  PendingOperation() = default;
  void finish(const ControllerResult& result);

  bool done_ = false;
  bool ok_ = false;
  QString errorCode_;
  QString errorText_;
};

}  // namespace ostrevane::app
