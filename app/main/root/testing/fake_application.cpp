/*
 * Records each import and theme change, and answers from the preset fields.
 */
#include "app/main/root/testing/fake_application.h"

namespace ostrevane::app::testing {

Task<ImportOutcome> FakeApplication::handleImportResult(ImportResult result) {
  imports.push_back(result);
  // A failing outcome leaves the library unchanged and emits no stateChanged; a non-profile import
  // never changes it.
  if (outcome) {
    if (const auto* profile = std::get_if<AwgClientProfile>(&result)) {
      libraryValue.profiles.push_back(*profile);
      announce();
    }
  }
  return Task<ImportOutcome>::Ready(outcome);
}

void FakeApplication::setAccentTheme(AppAccentTheme theme) {
  themesSet.push_back(theme);
  themeValue = theme;
  announce();
}

}  // namespace ostrevane::app::testing
