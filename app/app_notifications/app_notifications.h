#pragma once

// The application's floating messages (snack bars) and confirmation dialogs, as services that any
// screen reaches through the root view and QML hosts that show them. GUI thread only.
//
// Snack bars: one is shown at a time for 4 s. `show` replaces the visible one at once (the
// controller's messages); `enqueue` waits until the visible one has gone (confirmations that must
// not hide an earlier message). Dialogs: one at a time; a request while one is open waits.

#include <QObject>
#include <QString>

#include <chrono>
#include <deque>
#include <memory>

#include "app/async/clock.h"
#include "app/async/task.h"

namespace ostrevane::app {

class AppNotifications : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool visible READ visible NOTIFY changed)
  Q_PROPERTY(QString message READ message NOTIFY changed)
  Q_PROPERTY(bool error READ error NOTIFY changed)
  // A plain bar shows its text without the success or error sign.
  Q_PROPERTY(bool plain READ plain NOTIFY changed)
  // Raised for every bar shown, so the host restarts its entry animation for a replacement.
  Q_PROPERTY(int serial READ serial NOTIFY changed)

 public:
  static constexpr std::chrono::milliseconds kDisplayTime{4000};

  explicit AppNotifications(AppClock& clock, QObject* parent = nullptr);
  ~AppNotifications() override;

  Q_INVOKABLE void show(const QString& message, bool error = false);
  Q_INVOKABLE void enqueue(const QString& message, bool error = false);
  // A confirmation in plain text (no sign), queued like `enqueue`.
  Q_INVOKABLE void enqueuePlain(const QString& message);
  Q_INVOKABLE void hide();

  bool visible() const { return visible_; }
  QString message() const { return current_.message; }
  bool error() const { return current_.error; }
  bool plain() const { return current_.plain; }
  int serial() const { return serial_; }

 signals:
  void changed();

 private:
  struct Bar {
    QString message;
    bool error = false;
    bool plain = false;
  };
  void present(Bar bar);
  void stopTimer();

  AppClock& clock_;
  std::shared_ptr<AppTimer> timer_;
  std::deque<Bar> queue_;
  Bar current_;
  bool visible_ = false;
  int serial_ = 0;
};

// A confirmation: a title, a text, a cancel and a destructive button. The answer is true for the
// destructive button; closing the dialog any other way answers false.
class AppDialogs : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool open READ open NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString text READ text NOTIFY changed)
  Q_PROPERTY(QString cancelLabel READ cancelLabel NOTIFY changed)
  Q_PROPERTY(QString confirmLabel READ confirmLabel NOTIFY changed)

 public:
  struct Request {
    QString title;
    QString text;
    QString cancelLabel;
    QString confirmLabel;
  };

  explicit AppDialogs(QObject* parent = nullptr) : QObject(parent) {}
  ~AppDialogs() override;

  Task<bool> confirm(Request request);
  // From QML: the user's answer to the open dialog.
  Q_INVOKABLE void answer(bool confirmed);

  bool open() const { return !pending_.empty(); }
  QString title() const { return open() ? pending_.front().request.title : QString(); }
  QString text() const { return open() ? pending_.front().request.text : QString(); }
  QString cancelLabel() const { return open() ? pending_.front().request.cancelLabel : QString(); }
  QString confirmLabel() const { return open() ? pending_.front().request.confirmLabel : QString(); }

 signals:
  void changed();

 private:
  struct Entry {
    Request request;
    Pending<bool> answer;
  };
  std::deque<Entry> pending_;
};

// Registers AppNotifications and AppDialogs as uncreatable "Ostrevane.Ui" 1.0 types; their hosts
// are qrc:/ostrevane/notifications/SnackBarHost.qml and DialogHost.qml.
void RegisterNotificationTypes();

}  // namespace ostrevane::app
