#pragma once

#include <cstddef>
#include <functional>

#include "platform/netstack/netstack.h"

namespace ostrevane::platform::netstack {

struct FlowIdHash {
  std::size_t operator()(const FlowId& id) const noexcept {
    return id.local.Hash() * 1000003u ^ id.remote.Hash();
  }
};

// Flows are keyed without zones: the packets carry none, the kernel's socket addresses may.
inline FlowId Unzoned(FlowId id) {
  id.local = {id.local.addr().WithZone(""), id.local.port()};
  id.remote = {id.remote.addr().WithZone(""), id.remote.port()};
  return id;
}

}  // namespace ostrevane::platform::netstack
