#pragma once

// The state machine of the in-application update: when to check for a newer build, the offer,
// the download and the postponement, and what the update banner and the settings card show and
// what their buttons do. It keeps its preferences (a postponement and a verified download) in
// the native host's per-user state so they survive a restart. GUI thread only.
//
// Every property is notified by `changed`, never after the controller is disposed. The banner
// shows the card while `offered`; its button runs handlePrimaryAction and its close button
// dismiss. The settings card shows `status` and `currentVersionLabel` and calls
// checkForUpdates(true).

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/async/async.h"
#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/main/update/update_info.h"
#include "app/main/update/update_service.h"
#include "app/support/iso8601.h"

namespace ostrevane::app {

class AppUpdateController : public QObject {
  Q_OBJECT

 public:
  enum class Stage { idle, checking, available, downloading, downloaded, installing, error };
  Q_ENUM(Stage)

 private:
  Q_PROPERTY(Stage stage READ stage NOTIFY changed)
  // "idle", "checking", "available", "downloading", "downloaded", "installing", "error".
  Q_PROPERTY(QString stageName READ stageName NOTIFY changed)
  Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY changed)
  // Detail of the offer and of the download and installation steps; "" when none.
  Q_PROPERTY(QString message READ message NOTIFY changed)
  Q_PROPERTY(bool hasMessage READ hasMessage NOTIFY changed)
  // Result line of the last check asked for by the user; "" when none.
  Q_PROPERTY(QString status READ status NOTIFY changed)
  Q_PROPERTY(bool hasStatus READ hasStatus NOTIFY changed)
  Q_PROPERTY(bool dismissed READ dismissed NOTIFY changed)
  // Not dismissed, an offer, and the stage neither idle nor checking: the banner shows its card.
  Q_PROPERTY(bool offered READ offered NOTIFY changed)
  // The offer: hasInfo, versionName, mandatory, sizeLabel ("" when unknown).
  Q_PROPERTY(bool hasInfo READ hasInfo NOTIFY changed)
  Q_PROPERTY(QString versionName READ versionName NOTIFY changed)
  Q_PROPERTY(bool mandatory READ mandatory NOTIFY changed)
  Q_PROPERTY(QString sizeLabel READ sizeLabel NOTIFY changed)
  // "Версия X" or "Версия недоступна".
  Q_PROPERTY(QString currentVersionLabel READ currentVersionLabel NOTIFY changed)

 public:
  AppUpdateController(std::unique_ptr<AppUpdateService> service, AppClock& clock, QObject* parent = nullptr);
  ~AppUpdateController() override;

  Stage stage() const { return stage_; }
  QString stageName() const;
  double downloadProgress() const { return downloadProgress_; }
  QString message() const;
  bool hasMessage() const { return message_.has_value(); }
  QString status() const;
  bool hasStatus() const { return status_.has_value(); }
  bool dismissed() const { return dismissed_; }
  bool offered() const;
  bool hasInfo() const { return info_.has_value(); }
  QString versionName() const;
  bool mandatory() const { return info_ && info_->mandatory; }
  QString sizeLabel() const;
  QString currentVersionLabel() const;

  const std::optional<AppUpdateInfo>& info() const { return info_; }
  const std::optional<std::string>& apkPath() const { return apkPath_; }
  const std::optional<Instant>& nextCheckAt() const { return nextCheckAt_; }
  bool hasTimer() const { return timer_ != nullptr; }

  // Restores the preferences, then checks when due (not awaited by the application controller).
  Task<Done> initialize();
  // Shares the check in flight; `force` marks it as asked for by the user.
  Task<Done> checkForUpdates(bool force = false);
  Task<Done> handleAppResumed();
  Task<Done> download();
  Task<Done> install();

  Q_INVOKABLE void startInitialize() { initialize(); }
  Q_INVOKABLE void startCheck(bool force) { checkForUpdates(force); }
  Q_INVOKABLE void setForeground(bool foreground);
  // available → download, downloaded → install, error → a forced check.
  Q_INVOKABLE void handlePrimaryAction();
  Q_INVOKABLE void startDownload() { download(); }
  Q_INVOKABLE void startInstall() { install(); }
  // Hides a non-mandatory offer for 24 hours (one version code).
  Q_INVOKABLE void dismiss();
  Q_INVOKABLE void dispose();

 signals:
  void changed();

 private:
  struct Impl;
  friend struct Impl;

  std::unique_ptr<AppUpdateService> service_;
  AppClock& clock_;
  Lifetime life_;
  std::optional<AppUpdateInfo> info_;
  std::optional<AppVersion> currentVersion_;
  Stage stage_ = Stage::idle;
  double downloadProgress_ = 0;
  std::optional<std::string> message_;
  std::optional<std::string> status_;
  std::optional<std::string> apkPath_;
  bool dismissed_ = false;
  bool disposed_ = false;
  bool foreground_ = true;
  bool manualCheck_ = false;
  // Raised by each install; an install whose number is no longer current drops its result.
  std::uint64_t installAttempt_ = 0;
  std::optional<std::int64_t> laterVersionCode_;
  std::optional<Instant> laterUntil_;
  std::optional<Instant> nextCheckAt_;
  std::shared_ptr<AppTimer> timer_;
  std::optional<Task<Done>> preparation_;
  std::optional<Task<Done>> pendingCheck_;
  Task<Done> preferenceWrites_ = Task<Done>::Ready(Done{});
};

}  // namespace ostrevane::app
