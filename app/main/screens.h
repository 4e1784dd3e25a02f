#pragma once

// The screens of the client frame's tabs and the pages pushed over it, by name (see AppRoot).
// A screen's library adds one line to RegisterScreens; the module and the interface tests and
// pictures all register through it.

class QString;

namespace ostrevane::app {

class AppController;
class AppRoot;

// `controller` is the application controller for the screens' models (selection, removal,
// refresh, the session); null in the interface tests and pictures, which run over a scripted
// ApplicationPort and show the placeholders.
void RegisterScreens(AppRoot& root, AppController* controller);

// Loads the fonts and images under `dataDirectory` and registers every QML type the screens use;
// once per process, before the root view loads.
void RegisterUiTypes(const QString& dataDirectory);

}  // namespace ostrevane::app
