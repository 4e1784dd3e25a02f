#pragma once

// The home screen's requests to the application controller.

#include "app/main/app_controller/app_controller.h"
#include "app/main/home/home_screen_model.h"

namespace ostrevane::app {

// The controller outlives the screen.
HomeScreenActions homeActionsFor(AppController& controller);

}  // namespace ostrevane::app
