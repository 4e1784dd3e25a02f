#pragma once

// The end of the desktop session as a window message. A log-off or shut-down reaches the shell as
// SIGTERM or SIGHUP (and a terminal's Ctrl+C as SIGINT); each becomes wm::kEndSession with a
// non-zero wParam, so the window runs its exit at once.
//
// BlockSessionSignals must run in main before any thread starts, so that every thread inherits
// the blocked mask and the signals wait for the signal descriptor instead of killing the process.
// A second start has no window to end: UnblockSessionSignals gives the signals their default
// action back, so Ctrl+C or a kill ends it during the hand-over.

#include <QObject>
#include <QSocketNotifier>

#include <memory>

#include "platform/base/unique_fd.h"
#include "shell/window/qt_window_host.h"

namespace ostrevane::shell {

void BlockSessionSignals();
void UnblockSessionSignals();

class SessionSignals final : public QObject {
 public:
  // Null when the signal descriptor cannot be made.
  static std::unique_ptr<SessionSignals> Watch(WindowProcedureFn procedure);

 private:
  SessionSignals(UniqueFd fd, WindowProcedureFn procedure);
  void Read();

  UniqueFd fd_;
  WindowProcedureFn procedure_;
  QSocketNotifier notifier_;
};

}  // namespace ostrevane::shell
