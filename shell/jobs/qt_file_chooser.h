#pragma once

// The open-file dialog on Qt. Qt's dialogs live on the GUI thread, so Choose (called on the job
// thread) posts the dialog there and waits for its outcome or for the stop token; a stop also
// closes a dialog that is open, or one that is about to open. The dialog is window-modal to the
// owner and never blocks the GUI thread's event loop.
//
// Lifetime: construct and destroy on the GUI thread; it must outlive every Choose call (the
// bridge that runs them).

#include <QFileDialog>
#include <QObject>
#include <QPointer>
#include <QWindow>

#include "shell/jobs/file_chooser.h"

namespace ostrevane::shell {

class QtFileChooser final : public FileChooser {
 public:
  explicit QtFileChooser(QWindow* owner = nullptr);
  ~QtFileChooser() override;

  ChooserOutcome Choose(std::stop_token stop) override;

 private:
  struct Request;
  void ShowDialog(const std::shared_ptr<Request>& request);

  QObject context_;  // lives on the GUI thread: the target of everything posted there
  QPointer<QWindow> owner_;
  QPointer<QFileDialog> open_;  // the dialog on screen, closed with the chooser
};

}  // namespace ostrevane::shell
