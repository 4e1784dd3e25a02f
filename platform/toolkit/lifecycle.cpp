/*
 * Stores each differing state at once and emits it later through a queued call, carrying the value
 * reported rather than the current one.
 */
#include "platform/toolkit/lifecycle.h"

#include <QMetaObject>

namespace ostrevane::toolkit {

LifecycleNotifier::LifecycleNotifier(QObject* parent) : QObject(parent) {}

void LifecycleNotifier::Report(LifecycleState state) {
  if (state_ == state) return;
  state_ = state;
  QMetaObject::invokeMethod(this, [this, state] { emit stateChanged(state); }, Qt::QueuedConnection);
}

}  // namespace ostrevane::toolkit
