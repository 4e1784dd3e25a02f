#pragma once

// What the root view and its screens read from, and ask of, the application controller: the
// restore and activation flags, the library, the subscription progress, the import callback and
// the accent theme. The controller announces every change of these with `stateChanged` and its
// messages with `message` (shown as snack bars). GUI thread only.

#include <QObject>
#include <QString>

#include <optional>
#include <string>

#include "app/async/task.h"
#include "app/client_core/import_screen/import_result.h"
#include "app/client_core/library.h"
#include "app/pastel_themes/accent_theme.h"

namespace ostrevane::app {

class ApplicationPort : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // True until the stored library has been applied.
  virtual bool restoring() const = 0;
  // True while an activation runs that began with neither a profile nor a subscription.
  virtual bool activatingFromEmpty() const = 0;
  virtual const ClientLibrary& library() const = 0;
  virtual AppAccentTheme accentTheme() const = 0;
  // The subscription progress text, none while no subscription step has one.
  virtual std::optional<std::string> progress() const = 0;
  virtual bool subscriptionTaskRunning() const = 0;

  // Activates a code or adds a profile; completes once the library is saved.
  virtual Task<ImportOutcome> handleImportResult(ImportResult result) = 0;
  // Applies the theme at once and stores it.
  virtual void setAccentTheme(AppAccentTheme theme) = 0;

 signals:
  void stateChanged();
  void message(const QString& text, bool error);
};

}  // namespace ostrevane::app
