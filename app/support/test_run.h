#pragma once

// Test runs of the interface: the environment variable that marks them, set to anything but the
// empty text. In such a run no update check runs and the service API is reached with the
// application's own HTTP client instead of the native host's relay.

namespace ostrevane::app {

inline constexpr char kTestRunVariable[] = "OSTREVANE_UI_TEST_RUN";

bool isUiTestRun();

}  // namespace ostrevane::app
