#include "app/main/screens.h"

#include "app/assets/font_registry.h"
#include "app/country_flags/country_flag_items.h"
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
}

void RegisterUiTypes(const QString& dataDirectory) {
  RegisterAppFonts(dataDirectory);
  platform::paint::AssetImages::setSharedRoot(dataDirectory);
  RegisterPastelThemeTypes();
  RegisterSurfaceTypes();
  RegisterCountryFlagTypes();
  RegisterPowerRingTypes();
  RegisterRootTypes();
}

}  // namespace ostrevane::app
