#pragma once

// The screens of the client frame's tabs and the pages pushed over it, by name (see AppRoot).
// A screen's library adds one line to RegisterScreens; the module and the interface tests and
// pictures all register through it.

namespace ostrevane::app {

class AppRoot;

void RegisterScreens(AppRoot& root);

}  // namespace ostrevane::app
