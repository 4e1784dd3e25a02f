/*
 * Scripts AppUpdateService for tests. Each override records or counts its call and answers at once
 * from a public field, and the test may change those fields between calls. Check and download can
 * instead return a held Pending that the test completes later. With holdVerifications set, each
 * verification queues a fresh Pending in the order the calls were made. The defaults are an
 * installed code of 60, no offer, and a download path that verification accepts.
 */
#pragma once

// Test support: an update service whose answers the test scripts. Calls are counted, and a
// check, a download or a verification can be held until the test completes it.

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/main/update/update_service.h"

namespace ostrevane::app::fixtures {

class FakeUpdateService final : public AppUpdateService {
 public:
  // Passes testRun = false to the base service.
  FakeUpdateService(NativeChannels& channels, AppClock& clock) : AppUpdateService(channels, clock, {.testRun = false}) {}

  bool canCheckOnThisPlatform() const override { return canCheck; }
  Task<UpdateResult<AppVersion>> currentVersion() override { return Task<UpdateResult<AppVersion>>::Ready(version); }
  Task<UpdateResult<std::optional<AppUpdateInfo>>> checkForUpdate() override {
    ++checks;
    // While heldCheck is set, every check goes through it, and the check is still counted.
    if (heldCheck) return heldCheck->task();
    return Task<UpdateResult<std::optional<AppUpdateInfo>>>::Ready(offer);
  }
  Task<std::string> readUpdatePreferences() override { return Task<std::string>::Ready(storedPreferences); }
  Task<UpdateResult<Done>> writeUpdatePreferences(std::string text) override {
    // Every write is recorded in order, and storedPreferences is updated so that a later read
    // returns the last text written.
    writes.push_back(text);
    storedPreferences = text;
    return Task<UpdateResult<Done>>::Ready(Done{});
  }
  Task<bool> verifyDownloadedUpdate(AppUpdateInfo, std::string path) override {
    ++verifications;
    // A deque keeps earlier Pendings in place as new ones are added, so the test can complete them
    // front to back.
    if (holdVerifications) return heldVerifications.emplace_back().task();
    // True only when `verifies` is set and the path equals verifiedPath; the default download
    // result is that same path, so a download followed by a verification passes.
    return Task<bool>::Ready(verifies && path == verifiedPath);
  }
  Task<UpdateResult<std::string>> downloadUpdate(AppUpdateInfo, std::function<void(double)> progress) override {
    ++downloads;
    // Kept so that the test can report progress values itself through the service's callback.
    lastProgress = progress;
    if (heldDownload) return heldDownload->task();
    return Task<UpdateResult<std::string>>::Ready(downloadResult);
  }
  Task<UpdateResult<UpdateInstallResult>> installUpdate(std::string path) override {
    installs.push_back(path);
    return Task<UpdateResult<UpdateInstallResult>>::Ready(installResult);
  }

  bool canCheck = true;
  UpdateResult<AppVersion> version = AppVersion{"1.1.52", 60};
  // An empty optional means the check finds no update.
  UpdateResult<std::optional<AppUpdateInfo>> offer = std::optional<AppUpdateInfo>();
  std::optional<Pending<UpdateResult<std::optional<AppUpdateInfo>>>> heldCheck;
  std::string storedPreferences;
  std::vector<std::string> writes;
  bool verifies = true;
  std::string verifiedPath = "/updates/ostrevane-61.deb";
  bool holdVerifications = false;
  std::deque<Pending<bool>> heldVerifications;
  UpdateResult<std::string> downloadResult = std::string("/updates/ostrevane-61.deb");
  std::optional<Pending<UpdateResult<std::string>>> heldDownload;
  std::function<void(double)> lastProgress;
  UpdateResult<UpdateInstallResult> installResult = UpdateInstallResult::installing;
  std::vector<std::string> installs;
  int checks = 0, downloads = 0, verifications = 0;
};

// Builds an offer with versionName "1.1." followed by code − 8, so the default code 61 gives
// "1.1.53". The default hash is 64 'a' characters, and passing nullopt leaves the hash out.
inline AppUpdateInfo offerOf(std::int64_t code = 61, std::optional<std::string> sha = std::string(64, 'a'),
                             bool mandatory = false) {
  AppUpdateInfo info;
  info.versionName = "1.1." + std::to_string(code - 8);
  info.versionCode = code;
  info.apkUrl = "https://downloads.example/ostrevane.deb";
  info.sizeBytes = 5'242'880;
  info.sha256 = std::move(sha);
  info.mandatory = mandatory;
  return info;
}

}  // namespace ostrevane::app::fixtures
