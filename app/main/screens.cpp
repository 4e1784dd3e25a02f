#include "app/main/screens.h"

#include "app/main/root/app_root.h"

namespace ostrevane::app {

void RegisterScreens(AppRoot& root, AppController* controller) {
  // "home": the home screen (tab 0); "profile": the profile screen (tab 1). Until they are
  // registered the frame shows its placeholders.
  (void)root;
  (void)controller;
}

}  // namespace ostrevane::app
