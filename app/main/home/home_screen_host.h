#pragma once

// The home screen as the frame shows it: its model over the application controller and the
// controller's servers gateway, kept in step with the controller's revision and subscription
// progress, and with the window's lifecycle by the screen's own rule: a window shown beside
// another one ("inactive") keeps its card live, so only hiding it stops the polling. The model is
// started at once and is the host's child; the frame hands it to the page and destroys the host
// with the page.

#include <QObject>

#include "app/main/app_controller/app_controller.h"
#include "app/main/home/home_screen_model.h"

namespace ostrevane::toolkit {
class LifecycleNotifier;
enum class LifecycleState;
}

namespace ostrevane::app {

class HomeScreenHost final : public QObject {
 public:
  // The controller, channels, clock, clipboard and lifecycle (may be null: always in the
  // foreground) outlive the host.
  HomeScreenHost(AppController& controller, NativeChannels& channels, AppClock& clock, ClipboardPort& clipboard,
                 toolkit::LifecycleNotifier* lifecycle, QObject* parent = nullptr);
  ~HomeScreenHost() override;

  HomeScreenModel* model() const { return model_; }

 private:
  void follow();
  void followLifecycle(toolkit::LifecycleState state);

  AppController& controller_;
  HomeScreenModel* model_ = nullptr;
};

}  // namespace ostrevane::app
