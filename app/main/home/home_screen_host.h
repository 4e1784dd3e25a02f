#pragma once

// The home screen as the frame shows it: its model over the application controller and the
// servers gateway it reads, kept in step with the controller's revision, subscription progress
// and foreground state. The model is started at once and is the host's child; the frame hands it
// to the page and destroys the host with the page.

#include <QObject>

#include "app/main/app_controller/app_controller.h"
#include "app/main/gateways/locations.h"
#include "app/main/home/home_screen_model.h"

namespace ostrevane::app {

class HomeScreenHost final : public QObject {
 public:
  // The controller, channels, clock and clipboard outlive the host.
  HomeScreenHost(AppController& controller, NativeChannels& channels, AppClock& clock, ClipboardPort& clipboard,
                 QObject* parent = nullptr);
  ~HomeScreenHost() override;

  HomeScreenModel* model() const { return model_; }

 private:
  void follow();

  AppController& controller_;
  LocalVpnServersGateway servers_;
  HomeScreenModel* model_ = nullptr;
};

}  // namespace ostrevane::app
