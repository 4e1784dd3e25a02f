/*
 * Creates the home screen model over the controller's registry and servers gateway, then keeps it
 * following the controller and the window lifecycle. The constructor syncs once, subscribes to the
 * controller's changed signal, applies a hidden starting state, and only then starts the model.
 * follow copies the progress text every time but the revision only when it differs. Hidden turns
 * the foreground off, resumed calls resume, and inactive changes nothing.
 */
#include "app/main/home/home_screen_host.h"

#include "app/main/home/home_actions.h"
#include "platform/toolkit/lifecycle.h"

namespace ostrevane::app {

HomeScreenHost::HomeScreenHost(AppController& controller, NativeChannels& channels, AppClock& clock,
                               ClipboardPort& clipboard, toolkit::LifecycleNotifier* lifecycle, QObject* parent)
    : QObject(parent), controller_(controller) {
  model_ = new HomeScreenModel(channels, clock, controller.registry(), controller.serversGateway(),
                               homeActionsFor(controller), clipboard, this);
  follow();
  connect(&controller_, &AppController::changed, this, &HomeScreenHost::follow);
  if (lifecycle != nullptr) {
    // Applied before start, so a screen created while hidden never begins polling.
    if (lifecycle->state() == toolkit::LifecycleState::kHidden) model_->setForeground(false);
    connect(lifecycle, &toolkit::LifecycleNotifier::stateChanged, this, &HomeScreenHost::followLifecycle);
  }
  model_->start();
}

// Deleting the model here also removes it from the host's children, so QObject's own cleanup does
// not delete it a second time.
HomeScreenHost::~HomeScreenHost() { delete model_; }

void HomeScreenHost::follow() {
  model_->setProgressText(controller_.progress());
  if (model_->revision() != controller_.revision()) model_->setRevision(controller_.revision());
}

void HomeScreenHost::followLifecycle(toolkit::LifecycleState state) {
  switch (state) {
    case toolkit::LifecycleState::kResumed: model_->resume(); break;
    case toolkit::LifecycleState::kInactive: break;  // shown, only not focused: the card stays live
    case toolkit::LifecycleState::kHidden: model_->setForeground(false); break;
  }
}

}  // namespace ostrevane::app
