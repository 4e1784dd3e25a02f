#pragma once

// The application's lifecycle as the window reports it. The window feeds it (resumed: shown and
// active; inactive: shown, not active; hidden: hidden to the tray or minimised); the UI
// application reads it and hears of changes. Before the first report there is no state, which
// the application counts as being in the foreground. GUI thread only.

#include <QObject>

#include <optional>

namespace ostrevane::toolkit {

enum class LifecycleState {
  kResumed,
  kInactive,
  kHidden,
};

class LifecycleNotifier : public QObject {
  Q_OBJECT

 public:
  explicit LifecycleNotifier(QObject* parent = nullptr);

  std::optional<LifecycleState> state() const { return state_; }
  // Called by the window; a report equal to the current state changes nothing. The change is
  // announced through the event loop, never inside this call.
  void Report(LifecycleState state);

 signals:
  void stateChanged(ostrevane::toolkit::LifecycleState state);

 private:
  std::optional<LifecycleState> state_;
};

}  // namespace ostrevane::toolkit
