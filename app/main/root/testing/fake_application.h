#pragma once

// A scriptable application controller for the root view's tests and pictures: every state the
// root reads is a field to set (then `announce`), and imports answer with `outcome`.

#include <vector>

#include "app/main/root/application_port.h"

namespace ostrevane::app::testing {

class FakeApplication final : public ApplicationPort {
  Q_OBJECT

 public:
  bool restoringValue = false;
  bool activatingFromEmptyValue = false;
  ClientLibrary libraryValue;
  AppAccentTheme themeValue = kDefaultAccentTheme;
  std::optional<std::string> progressValue;
  bool subscriptionBusyValue = false;
  ImportOutcome outcome = Done{};
  std::vector<ImportResult> imports;
  std::vector<AppAccentTheme> themesSet;

  bool restoring() const override { return restoringValue; }
  bool activatingFromEmpty() const override { return activatingFromEmptyValue; }
  const ClientLibrary& library() const override { return libraryValue; }
  AppAccentTheme accentTheme() const override { return themeValue; }
  std::optional<std::string> progress() const override { return progressValue; }
  bool subscriptionTaskRunning() const override { return subscriptionBusyValue; }

  // A profile import is added to the library (as the real controller does) when it succeeds.
  Task<ImportOutcome> handleImportResult(ImportResult result) override;
  void setAccentTheme(AppAccentTheme theme) override;

  void announce() { emit stateChanged(); }
  void say(const QString& text, bool error) { emit message(text, error); }
};

}  // namespace ostrevane::app::testing
