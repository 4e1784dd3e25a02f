/*
 * Wires the broker's handler table to the machine's real worker client, physical network and host
 * name. RegisterDispatch adds the VPN, device, session and fixed-answer channels in turn.
 */
#include "site-routing/cmd/ostrevane-native/dispatch.h"

#include <unistd.h>

#include <climits>

namespace ostrevane::native {

namespace {

std::optional<std::string> SystemHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // Passing one byte less than the buffer keeps the zeroed last byte, so the text stays terminated
  // even if it is truncated.
  if (::gethostname(name, sizeof(name) - 1) != 0) return std::nullopt;
  std::string text(name);
  // The DNS host name is the first label.
  if (auto dot = text.find('.'); dot != std::string::npos) text.resize(dot);
  return text;
}

}  // namespace

DispatchDependencies DefaultDispatchDependencies() {
  return {
      .worker = ElevationWorker(),
      .refreshPresence = {},
      .physicalContext = [] { return network::PhysicalContext(); },
      .hostName = SystemHostName,
  };
}

void RegisterDispatch(Broker& broker, DispatchDependencies dependencies) {
  RegisterVpnHandlers(broker, dependencies);
  RegisterDeviceHandlers(broker, dependencies);
  RegisterSessionHandlers(broker);
  RegisterFixedAnswers(broker);
}

}  // namespace ostrevane::native
