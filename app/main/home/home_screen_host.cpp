#include "app/main/home/home_screen_host.h"

#include "app/main/home/home_actions.h"

namespace ostrevane::app {

HomeScreenHost::HomeScreenHost(AppController& controller, NativeChannels& channels, AppClock& clock,
                               ClipboardPort& clipboard, QObject* parent)
    : QObject(parent), controller_(controller), servers_(channels, clock, controller.registry()) {
  model_ = new HomeScreenModel(channels, clock, controller.registry(), servers_, homeActionsFor(controller), clipboard, this);
  follow();
  connect(&controller_, &AppController::changed, this, &HomeScreenHost::follow);
  model_->start();
}

// The model reads the gateway to its end: it goes first.
HomeScreenHost::~HomeScreenHost() { delete model_; }

void HomeScreenHost::follow() {
  model_->setForeground(controller_.inForeground());
  model_->setProgressText(controller_.progress());
  if (model_->revision() != controller_.revision()) model_->setRevision(controller_.revision());
}

}  // namespace ostrevane::app
