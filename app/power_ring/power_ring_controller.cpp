/*
 * Holds the ring's stage, its busy-tap flag and its pressed flag, and turns gestures into signals.
 * Each setter emits stateChanged only on a real change, and every gesture except release is gated
 * by acceptsTap.
 */
#include "app/power_ring/power_ring_controller.h"

namespace ostrevane::app {

PowerRingController::PowerRingController(QObject* parent) : QObject(parent) {}

void PowerRingController::setStage(int stage) {
  // Unknown integers map to disconnected (42 does, for example), so they emit nothing when the
  // ring is already disconnected.
  const RingStage next = RingStageOf(stage);
  if (next == stage_) return;
  stage_ = next;
  emit stateChanged();
}

void PowerRingController::setAllowBusyTap(bool allow) {
  if (allow == allowBusyTap_) return;
  allowBusyTap_ = allow;
  emit stateChanged();
}

bool PowerRingController::acceptsTap() const { return IsTransitional(stage_) ? allowBusyTap_ : true; }

QString PowerRingController::accessibleLabel() const {
  // Connected is checked first, so a stage that is both connected and busy gets the disconnect
  // label.
  if (connected()) return QStringLiteral("Отключить VPN");
  if (busy()) return QStringLiteral("Подключение");
  return QStringLiteral("Подключить VPN");
}

void PowerRingController::setPressed(bool pressed) {
  if (pressed == pressed_) return;
  // Only setting the flag is gated, so release() always clears a press.
  if (pressed && !acceptsTap()) return;
  pressed_ = pressed;
  emit stateChanged();
}

void PowerRingController::pressClassic() {
  // If the control is already pressed, setPressed does nothing, but the pulse and haptic signals
  // still fire.
  if (!acceptsTap()) return;
  setPressed(true);
  emit pulseRestarted();
  emit haptic(QStringLiteral("selectionClick"));
}

void PowerRingController::pressTactile() {
  if (!acceptsTap()) return;
  setPressed(true);
}

void PowerRingController::release() { setPressed(false); }

// A tap does not need a prior press; it is gated only by the stage.
void PowerRingController::tap() {
  if (!acceptsTap()) return;
  emit haptic(QStringLiteral("mediumImpact"));
  emit tapped();
}

}  // namespace ostrevane::app
