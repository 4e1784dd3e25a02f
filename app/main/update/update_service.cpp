#include "app/main/update/update_service.h"

namespace ostrevane::app {

std::string AppUpdateServiceSettings::defaultManifestUrl() { return {}; }
bool AppUpdateServiceSettings::isTestRun() { return false; }

AppUpdateService::AppUpdateService(NativeChannels& channels, AppClock& clock, AppUpdateServiceSettings settings)
    : channels_(channels), clock_(clock), settings_(std::move(settings)) {}

bool AppUpdateService::canCheckOnThisPlatform() const { return false; }
Task<UpdateResult<AppVersion>> AppUpdateService::currentVersion() {
  return Task<UpdateResult<AppVersion>>::Ready(std::unexpected(AppUpdateException{}));
}
Task<UpdateResult<std::optional<AppUpdateInfo>>> AppUpdateService::checkForUpdate() {
  return Task<UpdateResult<std::optional<AppUpdateInfo>>>::Ready(std::nullopt);
}
Task<std::string> AppUpdateService::readUpdatePreferences() { return Task<std::string>::Ready({}); }
Task<UpdateResult<Done>> AppUpdateService::writeUpdatePreferences(std::string) {
  return Task<UpdateResult<Done>>::Ready(Done{});
}
Task<bool> AppUpdateService::verifyDownloadedUpdate(AppUpdateInfo, std::string) { return Task<bool>::Ready(false); }
Task<UpdateResult<std::string>> AppUpdateService::downloadUpdate(AppUpdateInfo, std::function<void(double)>) {
  return Task<UpdateResult<std::string>>::Ready(std::unexpected(AppUpdateException{}));
}
Task<UpdateResult<UpdateInstallResult>> AppUpdateService::installUpdate(std::string) {
  return Task<UpdateResult<UpdateInstallResult>>::Ready(std::unexpected(AppUpdateException{}));
}

}  // namespace ostrevane::app
