#pragma once

#include "site-routing/cmd/ostrevane-native/broker.h"

namespace ostrevane::native {

// Fills the broker's handler table with every channel the native host serves and starts the
// presence loop.
void RegisterHandlers(Broker& broker);

// After the request loop ended: the final presence report (3 s).
void ShutdownHandlers(Broker& broker);

}  // namespace ostrevane::native
