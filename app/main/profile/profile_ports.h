#pragma once

// What the profile tab and the pages it opens reach of the root view. Every pointer but
// `lifecycle` is set; all outlive the screens.

#include "app/app_notifications/app_notifications.h"
#include "app/async/clock.h"
#include "app/main/root/app_navigator.h"
#include "app/native_platform/native_channels.h"
#include "app/pastel_themes/theme_controller.h"

namespace ostrevane::toolkit {
class LifecycleNotifier;
}

namespace ostrevane::app {

struct ProfilePorts {
  NativeChannels* channels = nullptr;
  AppClock* clock = nullptr;
  AppNavigator* navigator = nullptr;
  AppNotifications* notifications = nullptr;
  // The applied theme; choosing one applies it and the root view stores it.
  ThemeController* theme = nullptr;
  toolkit::LifecycleNotifier* lifecycle = nullptr;
};

}  // namespace ostrevane::app
