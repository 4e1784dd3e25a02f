#pragma once

// The application controller as the root view sees it: its state and operations behind
// ApplicationPort, and its update controller's offer pushed into the update card.

#include <memory>

#include "app/app_update_overlay/update_overlay_model.h"
#include "app/main/app_controller/app_controller.h"
#include "app/main/root/application_port.h"

namespace ostrevane::app {

class ControllerPort final : public ApplicationPort {
  Q_OBJECT

 public:
  explicit ControllerPort(AppController& controller, QObject* parent = nullptr);

  bool restoring() const override { return controller_.restoring(); }
  bool activatingFromEmpty() const override { return controller_.activatingFromEmpty(); }
  const ClientLibrary& library() const override { return controller_.library(); }
  AppAccentTheme accentTheme() const override;
  std::optional<std::string> progress() const override;
  bool subscriptionTaskRunning() const override { return controller_.subscriptionTaskRunning(); }

  Task<ImportOutcome> handleImportResult(ImportResult result) override;
  void setAccentTheme(AppAccentTheme theme) override;

  // Keeps `card` showing the update controller's offer and routes its buttons to it.
  void followUpdates(UpdateOverlayModel& card);

 private:
  AppController& controller_;
};

// The card's view of the update controller's state.
UpdateBannerState bannerStateOf(const AppUpdateController& updates);

}  // namespace ostrevane::app
