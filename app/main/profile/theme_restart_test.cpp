// The theme chosen on the settings page goes through the root view and the application controller
// into the stored library, and the next start applies it before any page opens.
#include <gtest/gtest.h>

#include "app/main/app_controller/testing/controller_harness.h"
#include "app/main/controller_port.h"
#include "app/main/profile/settings_screen_model.h"
#include "app/main/root/app_root.h"

namespace ostrevane::app {
namespace {

// Starts the harness with the given stored library, then builds the port on its controller and the
// root on that port. Members are destroyed in reverse order, so the root and port go before the
// harness they refer to.
struct Started {
  explicit Started(std::optional<ClientLibrary> stored) {
    harness.stored = std::move(stored);
    harness.start();
    port = std::make_unique<ControllerPort>(*harness.controller);
    root = std::make_unique<AppRoot>(*port, AppRootPorts{.channels = &harness.channels, .clock = &harness.clock});
  }
  // The theme, navigator and notifications come from the root, so the settings screen's choice
  // passes through the root's ThemeController to the controller.
  ProfilePorts ports() {
    return {.channels = &harness.channels, .clock = &harness.clock, .navigator = root->navigator(),
            .notifications = root->notifications(), .theme = root->theme()};
  }

  fixtures::ControllerHarness harness;
  std::unique_ptr<ControllerPort> port;
  std::unique_ptr<AppRoot> root;
};

TEST(ProfileThemeRestart, AThemeChosenInSettingsIsAppliedAfterARestart) {
  ClientLibrary library;
  library.profiles.push_back(fixtures::manualProfile(2));
  Started first(library);
  const int chosen = static_cast<int>(AppAccentTheme::lavenderCloud);
  // The chosen theme must differ from the starting one, or the checks after the restart would pass
  // without any save.
  ASSERT_NE(first.root->theme()->accentTheme(), chosen);
  {
    // The settings model is scoped so it is gone before the harness settles; the save must not
    // depend on the screen staying alive.
    SettingsScreenModel settings(first.ports());
    settings.setAccentTheme(chosen);
    EXPECT_EQ(settings.accentTheme(), chosen);
  }
  first.harness.settle();
  ASSERT_FALSE(first.harness.saves.empty());
  // The library stores the theme by its name, not by its enum value.
  EXPECT_EQ(first.harness.saves.back().accentTheme, std::string(AccentThemeName(AppAccentTheme::lavenderCloud)));
  EXPECT_EQ(first.harness.saves.back().profiles.size(), 1u);

  // The second start reads the last saved library, as a real restart would.
  Started second(first.harness.saves.back());
  EXPECT_EQ(second.root->theme()->accentTheme(), chosen);
  SettingsScreenModel reopened(second.ports());
  EXPECT_EQ(reopened.accentTheme(), chosen);
}

TEST(ProfileThemeRestart, AFailedSaveSaysSoAndTheNextStartKeepsTheOldTheme) {
  ClientLibrary library;
  library.profiles.push_back(fixtures::manualProfile(2));
  library.accentTheme = std::string(AccentThemeName(AppAccentTheme::graphite));
  Started first(library);
  // From here on every save the harness is asked for fails with this reply.
  first.harness.saveReply = ChannelReply::Error("storage_write_failed", "x");
  SettingsScreenModel settings(first.ports());
  settings.setAccentTheme(static_cast<int>(AppAccentTheme::lavenderCloud));
  first.harness.settle();
  EXPECT_EQ(first.harness.lastMessage(), "Не удалось сохранить тему. Выберите её ещё раз.");

  // Nothing was saved, so the next start gets the original library and must still show graphite.
  Started second(library);
  EXPECT_EQ(second.root->theme()->accentTheme(), static_cast<int>(AppAccentTheme::graphite));
}

}  // namespace
}  // namespace ostrevane::app
