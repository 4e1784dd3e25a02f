#include "site-routing/cmd/ostrevane-native/handlers.h"

#include "site-routing/cmd/ostrevane-native/dispatch.h"

namespace ostrevane::native {

void RegisterHandlers(Broker& broker) {
  // Each channel's handlers register here; everything else is answered "unsupported".
  RegisterDispatch(broker, DefaultDispatchDependencies());
}

}  // namespace ostrevane::native
