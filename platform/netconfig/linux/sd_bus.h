// Owners of the system bus and of its messages, for the code that speaks to systemd-resolved and
// NetworkManager.
#pragma once

#include <systemd/sd-bus.h>

#include <memory>

namespace ostrevane::platform::netconfig {

struct SdBusFree {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, SdBusFree>;
using Message = std::unique_ptr<sd_bus_message, SdBusFree>;

// The system bus, or null when it cannot be reached.
inline Bus OpenSystemBus() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return nullptr;
  return Bus(bus);
}

}  // namespace ostrevane::platform::netconfig
