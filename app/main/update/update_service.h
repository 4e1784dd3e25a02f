#pragma once

// The update service: reads the update manifest from the service host with the application's
// own HTTP client, downloads the installer into the native host's updates folder, and performs
// the calls on ostrevane/update (current version, preferences, digest, installation). It keeps
// no state between calls; the update controller is its only user. The virtual functions let
// tests stand in for it.
//
// Downloads are https only, end after 30 s without progress, and stop at a size cap (the
// manifest's size when given, else 512 MiB); each of these is an AppUpdateException.

#include <QSslConfiguration>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/main/update/update_info.h"
#include "app/native_platform/native_channels.h"
#include "app/support/test_run.h"

namespace ostrevane::app {

struct AppUpdateServiceSettings {
  // The https address of the update manifest on the service host; blank disables checks.
  std::string manifestUrl = defaultManifestUrl();
  // TLS for the manifest and the download; tests add their own authority here.
  std::optional<QSslConfiguration> tls;
  std::chrono::milliseconds connectTimeout{12'000};
  std::chrono::milliseconds manifestHeadTimeout{18'000};
  std::chrono::milliseconds manifestBodyTimeout{20'000};
  std::chrono::milliseconds downloadHeadTimeout{25'000};
  std::chrono::milliseconds downloadStallTimeout{30'000};
  std::int64_t defaultSizeCap = 512LL * 1024 * 1024;
  // Checks are off in test runs (the test-run environment variable set).
  bool testRun = isUiTestRun();

  static std::string defaultManifestUrl();
};

class AppUpdateService {
 public:
  AppUpdateService(NativeChannels& channels, AppClock& clock, AppUpdateServiceSettings settings = {});
  virtual ~AppUpdateService() = default;

  virtual bool canCheckOnThisPlatform() const;
  // No deadline of its own.
  virtual Task<UpdateResult<AppVersion>> currentVersion();
  // The offered build when its version code is above the running one, else none.
  virtual Task<UpdateResult<std::optional<AppUpdateInfo>>> checkForUpdate();
  // "" when absent or on any failure (5 s).
  virtual Task<std::string> readUpdatePreferences();
  virtual Task<UpdateResult<Done>> writeUpdatePreferences(std::string text);
  // False unless sha256 is 64 hex digits and the native digest of the file equals it (30 s).
  virtual Task<bool> verifyDownloadedUpdate(AppUpdateInfo info, std::string path);
  // The path of the downloaded installer; progress gets values in 0..1.
  virtual Task<UpdateResult<std::string>> downloadUpdate(AppUpdateInfo info, std::function<void(double)> progress);
  virtual Task<UpdateResult<UpdateInstallResult>> installUpdate(std::string path);

  const AppUpdateServiceSettings& settings() const { return settings_; }

 protected:

  NativeChannels& channels_;
  AppClock& clock_;
  AppUpdateServiceSettings settings_;
};

}  // namespace ostrevane::app
