#pragma once

#include "site-routing/cmd/ostrevane-native/broker.h"

namespace ostrevane::native {

// Fills the broker's handler table with every channel the native host serves.
void RegisterHandlers(Broker& broker);

}  // namespace ostrevane::native
