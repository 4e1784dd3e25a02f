/*
 * Keeps one snack bar on screen at a time with a queue of waiting bars, and a queue of
 * confirmation requests whose front entry is the open dialog. `present` makes a bar current,
 * raises `serial_` and starts a clock timer whose expiry calls `hide`. `hide` then shows the next
 * queued bar, or clears visibility when the queue is empty. `AppDialogs` completes each request's
 * `Pending` in the order the answers arrive, and its destructor completes every request still
 * waiting with false.
 */
#include "app/app_notifications/app_notifications.h"

#include <QQmlEngine>

namespace ostrevane::app {

AppNotifications::AppNotifications(AppClock& clock, QObject* parent) : QObject(parent), clock_(clock) {}

AppNotifications::~AppNotifications() { stopTimer(); }

void AppNotifications::stopTimer() {
  // The member is cleared before `Stop` runs, so `timer_` is already null by the time the old
  // timer is stopped.
  if (timer_) std::exchange(timer_, nullptr)->Stop();
}

void AppNotifications::present(Bar bar) {
  stopTimer();
  current_ = std::move(bar);
  visible_ = true;
  ++serial_;
  // The callback resets `timer_` before calling `hide`, so `hide`'s `stopTimer` does not stop the
  // timer that is firing right now.
  timer_ = clock_.Start(kDisplayTime, [this] {
    timer_.reset();
    hide();
  });
  emit changed();
}

void AppNotifications::show(const QString& message, bool error) {
  present({message, error});
}

void AppNotifications::enqueue(const QString& message, bool error) {
  // With no bar on screen, the message is shown at once. Otherwise it waits in `queue_` until
  // `hide` pops it.
  if (!visible_) return present({message, error});
  queue_.push_back({message, error});
}

void AppNotifications::enqueuePlain(const QString& message) {
  if (!visible_) return present({message, false, true});
  queue_.push_back({message, false, true});
}

void AppNotifications::hide() {
  stopTimer();
  // The queue is checked before `visible_`, so an explicit `hide` while bars are waiting moves on
  // to the next bar instead of clearing the screen.
  if (!queue_.empty()) {
    Bar next = std::move(queue_.front());
    queue_.pop_front();
    return present(std::move(next));
  }
  if (!visible_) return;
  visible_ = false;
  emit changed();
}

AppDialogs::~AppDialogs() {
  // Whoever waits goes on and finds the answer "no".
  for (Entry& entry : pending_) entry.answer.Complete(false);
}

Task<bool> AppDialogs::confirm(Request request) {
  pending_.push_back({std::move(request), {}});
  Task<bool> answer = pending_.back().answer.task();
  // Only a request that becomes the front changes what the dialog shows; later requests wait
  // silently.
  if (pending_.size() == 1) emit changed();
  return answer;
}

void AppDialogs::answer(bool confirmed) {
  if (pending_.empty()) return;
  // The answer is copied before the pop and completed only after `changed`, so the queue has
  // already moved to the next request when the answer is delivered.
  Pending<bool> answered = pending_.front().answer;
  pending_.pop_front();
  emit changed();
  answered.Complete(confirmed);
}

void RegisterNotificationTypes() {
  qmlRegisterUncreatableType<AppNotifications>("Ostrevane.Ui", 1, 0, "AppNotifications", "made by the root view");
  qmlRegisterUncreatableType<AppDialogs>("Ostrevane.Ui", 1, 0, "AppDialogs", "made by the root view");
}

}  // namespace ostrevane::app
