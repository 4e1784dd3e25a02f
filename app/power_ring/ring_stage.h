#pragma once

namespace ostrevane::app {

// The connection stage the ring shows, in the order of the app services' VpnConnectionStage, so
// callers pass that enumeration's index.
enum class RingStage { disconnected, preparing, bootstrap, routing, ready, connected, disconnecting, error };

inline RingStage RingStageOf(int index) {
  return index >= 0 && index <= static_cast<int>(RingStage::error) ? static_cast<RingStage>(index) : RingStage::disconnected;
}

// preparing, bootstrap, routing and disconnecting.
inline bool IsTransitional(RingStage s) {
  return s == RingStage::preparing || s == RingStage::bootstrap || s == RingStage::routing || s == RingStage::disconnecting;
}

// preparing, bootstrap, routing, ready and connected; disconnecting is not active.
inline bool IsActive(RingStage s) {
  return s == RingStage::preparing || s == RingStage::bootstrap || s == RingStage::routing || s == RingStage::ready ||
         s == RingStage::connected;
}

// preparing, bootstrap and routing: the stages that show a progress indicator.
inline bool IsConnecting(RingStage s) {
  return s == RingStage::preparing || s == RingStage::bootstrap || s == RingStage::routing;
}

// ready and connected.
inline bool IsConnected(RingStage s) { return s == RingStage::ready || s == RingStage::connected; }

}  // namespace ostrevane::app
