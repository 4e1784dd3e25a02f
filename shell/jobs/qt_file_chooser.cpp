/*
 * Runs a Qt open-file dialog for a caller on another thread. Choose creates a shared Request,
 * posts ShowDialog to the GUI thread through context_, and waits on the request's condition
 * variable until the dialog's finished signal stores an outcome through Finish, or until the stop
 * token is requested. A stop marks the request stopped, so a dialog that has not yet been shown
 * never opens, and it posts a reject to a dialog that is already shown. Every posted lambda holds
 * the Request by shared pointer, so the Request lives until the last side is done with it.
 */
#include "shell/jobs/qt_file_chooser.h"

#include <QFile>
#include <QFileDialog>
#include <QMetaObject>
#include <QUrl>

#include <condition_variable>
#include <mutex>
#include <optional>

namespace ostrevane::shell {

// One Choose call, shared between the job thread and the GUI thread.
struct QtFileChooser::Request {
  std::mutex mu;
  std::condition_variable_any done;
  std::optional<ChooserOutcome> outcome;  // guarded by mu
  bool stopped = false;                   // guarded by mu
  QPointer<QFileDialog> dialog;           // GUI thread only

  void Finish(ChooserOutcome result) {
    {
      std::lock_guard lock(mu);
      // Only the first outcome is kept; a later Finish leaves it as it is.
      if (!outcome) outcome = std::move(result);
    }
    done.notify_all();
  }
};

namespace {

ChooserOutcome OutcomeOf(QFileDialog& dialog, int result) {
  if (result != QDialog::Accepted) return {ChooserOutcome::Kind::kCancelled, {}};
  const QList<QUrl> urls = dialog.selectedUrls();
  // An accepted dialog with no selection counts as a cancel; only the first URL is used.
  if (urls.isEmpty()) return {ChooserOutcome::Kind::kCancelled, {}};
  if (!urls.front().isLocalFile()) return {ChooserOutcome::Kind::kNotLocal, {}};
  // encodeName turns the Qt path back into file-system bytes for the file reader.
  return {ChooserOutcome::Kind::kPicked, QFile::encodeName(urls.front().toLocalFile()).toStdString()};
}

}  // namespace

QtFileChooser::QtFileChooser(QWindow* owner) : owner_(owner) {}

// Deletes a dialog that is still open; the QPointer is null once WA_DeleteOnClose has deleted it.
QtFileChooser::~QtFileChooser() { delete open_.data(); }

ChooserOutcome QtFileChooser::Choose(std::stop_token stop) {
  auto request = std::make_shared<Request>();
  QMetaObject::invokeMethod(&context_, [this, request] { ShowDialog(request); }, Qt::QueuedConnection);
  // If the stop was already requested, std::stop_callback runs the callback inside its
  // constructor.
  std::stop_callback onStop(stop, [this, request] {
    {
      std::lock_guard lock(request->mu);
      request->stopped = true;
    }
    request->done.notify_all();
    QMetaObject::invokeMethod(
        &context_, [request] { if (request->dialog) request->dialog->reject(); }, Qt::QueuedConnection);
  });
  std::unique_lock lock(request->mu);
  // Returns when an outcome is set or stop is requested; a stop with no outcome yields kCancelled,
  // even if the rejected dialog calls Finish afterwards.
  request->done.wait(lock, stop, [&] { return request->outcome.has_value(); });
  if (!request->outcome) return {ChooserOutcome::Kind::kCancelled, {}};
  return *request->outcome;
}

void QtFileChooser::ShowDialog(const std::shared_ptr<Request>& request) {
  {
    std::lock_guard lock(request->mu);
    if (request->stopped) return;  // the bridge stopped before the dialog could open
  }
  auto* dialog = new QFileDialog(nullptr, QStringLiteral("Добавить конфигурацию подключения"));
  // Deleting the dialog on close also clears the QPointers request->dialog and open_.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setNameFilters({QStringLiteral("Конфигурации подключения (*.conf)"), QStringLiteral("Все файлы (*)")});
  dialog->selectNameFilter(QStringLiteral("Конфигурации подключения (*.conf)"));
  if (owner_) {
    dialog->winId();  // creates the native window so it can be made transient for the owner
    if (QWindow* handle = dialog->windowHandle()) handle->setTransientParent(owner_);
    dialog->setWindowModality(Qt::WindowModal);
  }
  request->dialog = dialog;
  open_ = dialog;
  // finished fires on accept and on reject, including the reject posted by a stop; using dialog as
  // the context ends the connection together with the dialog.
  QObject::connect(dialog, &QFileDialog::finished, dialog,
                   [request, dialog](int result) { request->Finish(OutcomeOf(*dialog, result)); });
  // open() shows the dialog without a nested event loop, unlike exec().
  dialog->open();
}

}  // namespace ostrevane::shell
