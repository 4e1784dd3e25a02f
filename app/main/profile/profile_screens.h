#pragma once

// The profile tab ("profile") and the pages it opens: the settings page and the site-routing
// page (qrc:/ostrevane/profile/).

namespace ostrevane::app {

class AppRoot;
class AppUpdateController;

// Registers the profile tab with the root view; `updates` (may be null) feeds its update card.
void RegisterProfileScreen(AppRoot& root, AppUpdateController* updates);

// Registers the models of the tab and its pages (uncreatable) and HeroCardBackground as
// "Ostrevane.Ui" 1.0.
void RegisterProfileTypes();

}  // namespace ostrevane::app
