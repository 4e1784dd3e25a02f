#include "app/main/update/update_controller.h"

namespace ostrevane::app {

struct AppUpdateController::Impl {};

AppUpdateController::AppUpdateController(std::unique_ptr<AppUpdateService> service, AppClock& clock, QObject* parent)
    : QObject(parent), service_(std::move(service)), clock_(clock) {}
AppUpdateController::~AppUpdateController() { dispose(); }

QString AppUpdateController::stageName() const { return "idle"; }
QString AppUpdateController::message() const { return {}; }
QString AppUpdateController::status() const { return {}; }
bool AppUpdateController::offered() const { return false; }
QString AppUpdateController::versionName() const { return {}; }
QString AppUpdateController::sizeLabel() const { return {}; }
QString AppUpdateController::currentVersionLabel() const { return "Версия недоступна"; }
Task<Done> AppUpdateController::initialize() { return Task<Done>::Ready(Done{}); }
Task<Done> AppUpdateController::checkForUpdates(bool) { return Task<Done>::Ready(Done{}); }
Task<Done> AppUpdateController::handleAppResumed() { return Task<Done>::Ready(Done{}); }
Task<Done> AppUpdateController::download() { return Task<Done>::Ready(Done{}); }
Task<Done> AppUpdateController::install() { return Task<Done>::Ready(Done{}); }
void AppUpdateController::setForeground(bool foreground) { foreground_ = foreground; }
void AppUpdateController::handlePrimaryAction() {}
void AppUpdateController::dismiss() {}
void AppUpdateController::dispose() {
  disposed_ = true;
  life_.Dispose();
}

}  // namespace ostrevane::app
