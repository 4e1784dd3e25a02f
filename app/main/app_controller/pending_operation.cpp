/*
 * Turns a controller task into a QObject that records the outcome once and emits finished.
 * failureText picks the text a user sees for either kind of failure.
 */
#include "app/main/app_controller/pending_operation.h"

#include <QPointer>

namespace ostrevane::app {

QString failureText(const Awg2Failure& failure) {
  if (const auto* service = std::get_if<Awg2ApiException>(&failure)) {
    return QString::fromStdString(service->publicMessage());
  }
  return QString::fromStdString(std::get<FormatError>(failure).message);
}

PendingOperation* PendingOperation::track(Task<ControllerResult> task) {
  auto* operation = new PendingOperation();
  // The QPointer becomes null if QML deletes the object first, so a task that completes later
  // skips finish instead of touching freed memory.
  QPointer<PendingOperation> guard(operation);
  task.Then([guard](const ControllerResult& result) {
    if (guard) guard->finish(result);
  });
  return operation;
}

void PendingOperation::finish(const ControllerResult& result) {
  done_ = true;
  ok_ = result.has_value();
  if (!ok_) {
    errorCode_ = QString::fromStdString(failureCode(result.error()));
    errorText_ = failureText(result.error());
  }
  emit finished(ok_, errorText_);
}

}  // namespace ostrevane::app
