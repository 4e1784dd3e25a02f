#pragma once

// The client frames the interface tests and the screen pictures share: the frame over two
// imported profiles, and the real home screen over a scripted native side, connected, with a
// subscription that ends within hours (its renewal notice floats above the navigation).

#include "app/main/testing/root_scene.h"

namespace ostrevane::app::testing {

// Before Load: the client frame with two imported profiles on its home tab.
void ShowClientFrame(RootScene& scene);

// Before Load: the home screen, connected, with `manualProfiles` imported profiles and one group
// of `locations` subscription servers whose subscription ends in five hours; the root view knows
// the same subscription, so its snack bars keep clear of the notice. A folded group leaves the
// lower part of the screen to the notice and the navigation.
void ShowRenewingHome(RootScene& scene, int manualProfiles = 1, int locations = 3, bool folded = false);

}  // namespace ostrevane::app::testing
