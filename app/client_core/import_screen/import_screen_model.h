#pragma once

// The import screen's state and every decision it takes: the link field with its automatic
// submission, the paste and file buttons, the texts of the primary button, the progress line and
// the error line. QML lays it out and calls one invokable per user action. GUI thread only.
//
// Lifetime: the screen's QML item owns the model (or its creator parents it to the item). Work
// in flight when the model is destroyed finishes without touching it: every step checks the
// model's Lifetime after it waits.

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/async/async.h"
#include "app/async/clock.h"
#include "app/client_core/import_screen/import_result.h"
#include "app/client_core/picker/config_file_picker.h"

namespace ostrevane::app {

// One read of the clipboard: `failed` when it could not be read, else its text (none when it
// holds no text).
struct ClipboardRead {
  bool failed = false;
  std::optional<std::string> text;
};

// What the screen works through.
struct ImportScreenPorts {
  std::function<Task<ConfigPickResult>()> pickFile;
  // The controller's import; completes when the import and its save are done.
  std::function<Task<ImportOutcome>(ImportResult)> onImport;
  std::function<ClipboardRead()> readClipboard;
  AppClock* clock = nullptr;
};

class ImportScreenModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString linkText READ linkText NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool controlsBusy READ controlsBusy NOTIFY changed)
  Q_PROPERTY(bool showProgress READ showProgress NOTIFY changed)
  Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
  Q_PROPERTY(QString primaryLabel READ primaryLabel NOTIFY changed)
  // "progress", "verified" (the field holds an activation code) or "addLink".
  Q_PROPERTY(QString primaryIcon READ primaryIcon NOTIFY changed)
  Q_PROPERTY(bool popOnSuccess READ popOnSuccess CONSTANT)

 public:
  static constexpr std::chrono::milliseconds kAutoSubmitDelay{150};

  ImportScreenModel(ImportScreenPorts ports, bool popOnSuccess, QObject* parent = nullptr);
  ~ImportScreenModel() override;

  // The controller's subscription progress text and whether it runs a subscription task.
  void setProgress(std::optional<std::string> progress);
  void setSubscriptionBusy(bool busy);

  // The link field's change handler: user edits only.
  Q_INVOKABLE void edit(const QString& text);
  // The primary button and the field's submit action.
  Q_INVOKABLE void submit();
  Q_INVOKABLE void paste();
  Q_INVOKABLE void pickFile();

  QString linkText() const { return QString::fromStdString(linkText_); }
  QString error() const { return error_ ? QString::fromStdString(*error_) : QString(); }
  bool hasError() const { return error_.has_value(); }
  bool busy() const { return busy_; }
  bool controlsBusy() const { return busy_ || externalBusy_; }
  bool showProgress() const { return (busy_ && activating_) || externalBusy_; }
  QString progressText() const;
  QString primaryLabel() const;
  QString primaryIcon() const;
  bool popOnSuccess() const { return popOnSuccess_; }
  bool pasting() const { return pasting_; }

 signals:
  void changed();
  // The screen put a pasted text into the link field: the field shows it with the cursor at the
  // end, without running its change handler.
  void linkTextReplaced(const QString& text);
  // A pushed screen closes itself after a successful import.
  void closeRequested();

 private:
  using Watch = Lifetime::Watch;

  std::optional<std::string> activationCode() const;
  void cancelAutoSubmit();
  void setError(std::string message);
  void failWith(const ImportFailure& failure, bool activation);

  static Task<Done> consumeInput(ImportScreenModel* self, Watch watch, std::string text, bool subscriptionOnly);
  static Task<ImportOutcome> importText(ImportScreenModel* self, Watch watch, std::string text,
                                        std::optional<std::string> code, bool subscriptionOnly);
  static Task<ImportOutcome> completeConfig(ImportScreenModel* self, Watch watch, std::string text,
                                            std::string preferredName);
  static Task<ImportOutcome> finish(ImportScreenModel* self, Watch watch, ImportResult result);
  static Task<Done> pasteFrom(ImportScreenModel* self, Watch watch, std::string text);
  static Task<Done> pickAndImport(ImportScreenModel* self, Watch watch);

  ImportScreenPorts ports_;
  const bool popOnSuccess_;
  std::string linkText_;
  std::shared_ptr<AppTimer> autoSubmit_;
  std::optional<std::string> error_;
  std::optional<std::string> lastActivationCode_;
  std::optional<std::string> progress_;
  bool externalBusy_ = false;
  bool busy_ = false;
  bool activating_ = false;
  bool pasting_ = false;
  Lifetime lifetime_;
};

}  // namespace ostrevane::app
