/*
 * A set, non-empty variable marks a test run; unset or empty does not.
 */
#include "app/support/test_run.h"

#include <cstdlib>

namespace ostrevane::app {

bool isUiTestRun() {
  const char* value = std::getenv(kTestRunVariable);
  return value && *value;
}

}  // namespace ostrevane::app
