#pragma once

#include "platform/toolkit/lifecycle.h"

namespace ostrevane::shell {

// The application's lifecycle as the window's state gives it: resumed when shown and active,
// inactive when shown but not active, hidden when hidden to the tray or minimised.
inline toolkit::LifecycleState LifecycleFor(bool visible, bool minimized, bool active) {
  if (!visible || minimized) return toolkit::LifecycleState::kHidden;
  return active ? toolkit::LifecycleState::kResumed : toolkit::LifecycleState::kInactive;
}

}  // namespace ostrevane::shell
