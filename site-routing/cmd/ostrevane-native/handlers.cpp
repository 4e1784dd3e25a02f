#include "site-routing/cmd/ostrevane-native/handlers.h"

namespace ostrevane::native {

void RegisterHandlers(Broker& broker) {
  // Each channel's handlers register here; everything else is answered "unsupported".
  (void)broker;
}

}  // namespace ostrevane::native
