#include "app/main/screens.h"

#include "app/assets/font_registry.h"
#include "app/country_flags/country_flag_items.h"
#include "app/main/app_controller/app_controller.h"
#include "app/main/profile/profile_screens.h"
#include "app/main/root/app_root.h"
#include "app/pastel_themes/theme_controller.h"
#include "app/power_ring/power_items.h"
#include "app/surfaces/surface_items.h"
#include "platform/paint/asset_images.h"

namespace ostrevane::app {

void RegisterScreens(AppRoot& root, AppController* controller) {
  // "home": the home screen (tab 0); "profile": the profile screen (tab 1). Until they are
  // registered the frame shows its placeholders.
  (void)root;
  (void)controller;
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
  RegisterProfileTypes();
}

}  // namespace ostrevane::app
