#pragma once

// Whether the window can have a display, known before the application object exists. When none
// of the platforms Qt would try can start, Qt ends the process inside QApplication's constructor
// (an abort), so the start-up failure could never be reported; this check lets the program say so
// on standard error and exit 1 instead.
//
// The platforms are Qt's own choice: the list in QT_QPA_PLATFORM, or else xcb, with wayland first
// when the session names a Wayland display. xcb can start when the X server in DISPLAY accepts a
// connection, wayland when the compositor's socket does; any other platform (offscreen, minimal,
// and the like) needs no display and is left to Qt.

#include <functional>

namespace ostrevane::shell {

// Reads one environment variable: its value, or null when it is not set.
using EnvironmentLookup = std::function<const char*(const char*)>;

// True when at least one platform Qt would try can reach its display.
[[nodiscard]] bool DisplayReachable(const EnvironmentLookup& lookup);
// The same, from the process's environment.
[[nodiscard]] bool DisplayReachable();

}  // namespace ostrevane::shell
