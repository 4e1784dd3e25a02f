#include "app/main/screens.h"

#include "app/assets/font_registry.h"
#include "app/country_flags/country_flag_items.h"
#include "app/main/app_controller/app_controller.h"
#include "app/main/home/home_items.h"
#include "app/main/home/home_screen_host.h"
#include "app/main/profile/profile_screens.h"
#include "app/main/root/app_root.h"
#include "app/pastel_themes/theme_controller.h"
#include "app/power_ring/power_items.h"
#include "app/surfaces/surface_items.h"
#include "platform/paint/asset_images.h"

namespace ostrevane::app {

namespace {

// Tab 0. Its model lives with the page: the frame destroys the host (the model's parent) with it.
void RegisterHomeScreen(AppRoot& root, AppController& controller) {
  AppController* c = &controller;
  root.registerScreen(QStringLiteral("home"), {QUrl(QStringLiteral("qrc:/ostrevane/home/HomeScreen.qml")),
                                               [c](AppRoot& root, QObject* parent) -> QObject* {
                                                 auto* host = new HomeScreenHost(*c, root.channels(), root.clock(),
                                                                                 ClipboardPort::System(), root.lifecycle(), parent);
                                                 return host->model();
                                               }});
}

}  // namespace

void RegisterScreens(AppRoot& root, AppController* controller) {
  // "home": the home screen (tab 0); "profile": the profile screen (tab 1). Until they are
  // registered the frame shows its placeholders.
  if (controller != nullptr) RegisterHomeScreen(root, *controller);
  // The profile tab needs only the root view's services; without a controller (the interface
  // tests and pictures) its update card has no update controller.
  RegisterProfileScreen(root, controller != nullptr ? controller->updateController() : nullptr);
}

void RegisterUiTypes(const QString& dataDirectory) {
  RegisterAppFonts(dataDirectory);
  platform::paint::AssetImages::setSharedRoot(dataDirectory);
  RegisterPastelThemeTypes();
  RegisterSurfaceTypes();
  RegisterCountryFlagTypes();
  RegisterPowerRingTypes();
  RegisterRootTypes();
  RegisterHomeTypes();
  RegisterProfileTypes();
}

}  // namespace ostrevane::app
