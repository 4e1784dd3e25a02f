#pragma once

#include <QObject>
#include <QString>

#include "app/power_ring/ring_stage.h"

namespace ostrevane::app {

// The state of the power ring control (one per ring, on the GUI thread): whether taps are
// accepted in the current stage, the pressed flag and the tap action. QML forwards each gesture to
// one invokable and binds the look to the properties; `tapped` is the home screen's toggle.
class PowerRingController : public QObject {
  Q_OBJECT
  Q_PROPERTY(int stage READ stage WRITE setStage NOTIFY stateChanged)
  Q_PROPERTY(bool allowBusyTap READ allowBusyTap WRITE setAllowBusyTap NOTIFY stateChanged)
  Q_PROPERTY(bool pressed READ pressed NOTIFY stateChanged)
  Q_PROPERTY(bool acceptsTap READ acceptsTap NOTIFY stateChanged)
  Q_PROPERTY(bool active READ active NOTIFY stateChanged)
  Q_PROPERTY(bool connecting READ connecting NOTIFY stateChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
  Q_PROPERTY(bool connected READ connected NOTIFY stateChanged)
  Q_PROPERTY(QString accessibleLabel READ accessibleLabel NOTIFY stateChanged)

 public:
  explicit PowerRingController(QObject* parent = nullptr);

  int stage() const { return static_cast<int>(stage_); }
  bool allowBusyTap() const { return allowBusyTap_; }
  bool pressed() const { return pressed_; }
  void setStage(int stage);
  void setAllowBusyTap(bool allow);

  // A transitional stage accepts taps only with `allowBusyTap`; every other stage always.
  bool acceptsTap() const;
  bool active() const { return IsActive(stage_); }
  bool connecting() const { return IsConnecting(stage_); }
  bool busy() const { return IsTransitional(stage_); }
  bool connected() const { return IsConnected(stage_); }
  // The tactile control's accessible name.
  QString accessibleLabel() const;

  // Setting the flag needs accepted taps; clearing it always applies, so a press that began before
  // the stage turned busy is never left stuck.
  Q_INVOKABLE void setPressed(bool pressed);

  // Tap down of the classic control: press, restart the pulse, selection click.
  Q_INVOKABLE void pressClassic();
  // Tap down of the tactile control: press only.
  Q_INVOKABLE void pressTactile();
  // Tap up or cancel.
  Q_INVOKABLE void release();
  // The tap itself: medium-impact haptic and the action, when taps are accepted.
  Q_INVOKABLE void tap();

 signals:
  void stateChanged();
  void tapped();
  void pulseRestarted();
  // "selectionClick" or "mediumImpact"; the desktop has no haptics, the signal lets tests count.
  void haptic(const QString& kind);

 private:
  RingStage stage_ = RingStage::disconnected;
  bool allowBusyTap_ = false;
  bool pressed_ = false;
};

}  // namespace ostrevane::app
