/*
 * Runs the in-application update flow over an AppUpdateService and an AppClock, each step a static
 * member of Impl acting on the controller's fields. Preferences are restored once by a shared
 * preparation task that every check awaits first. A check asks the service under a deadline,
 * applyOffer folds the answer into stage, message and status, and download, install and dismiss
 * move the stage on from there. Coroutines hold a Lifetime watch and stop after any await once the
 * controller is gone or disposed. schedule keeps one timer for the next automatic check, and
 * persist chains preference writes in call order.
 */
#include "app/main/update/update_controller.h"

#include "app/support/text.h"

namespace ostrevane::app {

namespace {

using namespace std::chrono_literals;
using Stage = AppUpdateController::Stage;

// Deadlines passed to WithDeadline: a current-version query gets 5 seconds and an update check 60.
// A check that misses its deadline counts as failed.
constexpr auto kVersionDeadline = 5s;
constexpr auto kCheckDeadline = 60s;
// Spacing of automatic checks after a check ends: 4 hours after a successful check, 5 minutes
// after a failed one.
constexpr auto kAfterSuccess = std::chrono::hours(4);
constexpr auto kAfterFailure = std::chrono::minutes(5);
// How long dismiss hides one version code.
constexpr auto kPostponement = std::chrono::hours(24);

constexpr char kChecking[] = "Проверяем обновления…";
constexpr char kLatest[] = "У вас последняя версия";
constexpr char kCheckFailed[] = "Не удалось проверить обновления. Проверьте интернет и повторите";
constexpr char kReady[] = "Файл проверен и готов к установке";

// Stages with a service call in flight. While busy, schedule starts no timer and check, download,
// install and dismiss do nothing.
bool busy(Stage stage) { return stage == Stage::checking || stage == Stage::downloading || stage == Stage::installing; }

std::string offerStatus(const AppUpdateInfo& info) { return "Доступно обновление до " + info.versionName; }

}  // namespace

struct AppUpdateController::Impl {
  // Reads the clock in microseconds, so every Instant here comes from the same clock that runs the
  // timers.
  static Instant now(const AppUpdateController* c) { return Instant(std::chrono::microseconds(c->clock_.NowMicros())); }

  // True only while the postponement names this exact version code and its end is still ahead.
  // With laterUntil_ at dismissal plus 24 hours, a check 4 hours later gets true and one 25 hours
  // later gets false. With no postponement, or another code, it is false.
  static bool postponedFor(const AppUpdateController* c, std::int64_t versionCode) {
    return c->laterVersionCode_ == versionCode && c->laterUntil_ && now(c) < *c->laterUntil_;
  }

  // Every property change goes through here, so no signal is emitted after dispose.
  static void notify(AppUpdateController* c) {
    if (!c->disposed_) emit c->changed();
  }

  // Stops the running timer and drops it; hasTimer then reads false.
  static void cancelTimer(AppUpdateController* c) {
    if (c->timer_) c->timer_->Stop();
    c->timer_.reset();
  }

  // The target is nextCheckAt_, or laterUntil_ when a dismissed offer's postponement ends sooner,
  // so the offer comes back when the postponement runs out. For example, with the next check in 4
  // hours and the postponement in 24, the timer is set for 4 hours. Any earlier timer is cancelled
  // first, and none is started when disposed, in the background, while busy, or where checking is
  // unsupported.
  static void schedule(AppUpdateController* c) {
    cancelTimer(c);
    std::optional<Instant> target = c->nextCheckAt_;
    if (c->dismissed_ && c->info_ && c->laterUntil_) target = target ? std::min(*target, *c->laterUntil_) : *c->laterUntil_;
    if (c->disposed_ || !c->foreground_ || !target || busy(c->stage_) || !c->service_->canCheckOnThisPlatform()) return;
    // The difference is taken as microseconds and divided down to milliseconds, clamped at zero so
    // an overdue target gets a zero delay.
    const auto delay = std::max<std::int64_t>(0, (*target - now(c)).count() / 1000);
    Lifetime::Watch alive = c->life_.watch();
    c->timer_ = c->clock_.Start(std::chrono::milliseconds(delay), [c, alive] {
      // A callback that outlives the controller does nothing. timer_ is cleared before the
      // non-forced check so that the check's own schedule call can start the next timer.
      if (!alive) return;
      c->timer_.reset();
      c->checkForUpdates(false);
    });
  }

  // Serialises the version-1 layout that restore accepts. The postponement is stored as a version
  // code and an ISO 8601 UTC time, each null when unset. The download is stored only when both a
  // path and an offer are held, and is null otherwise.
  static std::string preferencesText(const AppUpdateController* c) {
    Json prefs = Json::object();
    prefs["version"] = 1;
    prefs["laterVersionCode"] = c->laterVersionCode_ ? Json(*c->laterVersionCode_) : Json(nullptr);
    prefs["laterUntil"] = c->laterUntil_ ? Json(formatIso8601Utc(*c->laterUntil_)) : Json(nullptr);
    if (c->apkPath_ && c->info_) {
      prefs["download"] = Json{{"apkPath", *c->apkPath_}, {"info", c->info_->toJson(false)}};
    } else {
      prefs["download"] = nullptr;
    }
    return compactJson(prefs);
  }

  // Each write waits for the one before it; a failing write is ignored.
  static Task<Done> persist(AppUpdateController* c) {
    // The text is captured now, so each write carries the state at its call, and the new task
    // becomes the tail of the chain. If the controller is gone when its turn comes, the turn
    // completes without writing, so later writes are not stalled.
    Pending<Done> written;
    AppUpdateService* service = c->service_.get();
    Lifetime::Watch alive = c->life_.watch();
    c->preferenceWrites_.Then([written, service, alive, text = preferencesText(c)](const Done&) {
      if (!alive) return written.Complete(Done{}), void();
      service->writeUpdatePreferences(text).Then([written](const UpdateResult<Done>&) { written.Complete(Done{}); });
    });
    c->preferenceWrites_ = written.task();
    return written.task();
  }

  // restore runs on the first call only. Every later caller, even after it has finished, gets the
  // same task, so preferences are read once per controller.
  static Task<Done> preparation(AppUpdateController* c) {
    if (!c->preparation_) c->preparation_ = restore(c, c->life_.watch());
    return *c->preparation_;
  }

  // Reads the current version, then the stored preferences. A stored download is taken only when
  // it is newer than the running build and the service verifies the file again. Empty, unparsable
  // or wrong-version text leaves the defaults and only notifies. An unknown current version means
  // no stored download is taken.
  static Task<Done> restore(AppUpdateController* c, Lifetime::Watch alive) {
    auto version = co_await WithDeadline(c->service_->currentVersion(), kVersionDeadline, c->clock_);
    if (!alive || c->disposed_) co_return Done{};
    // Set only when the deadline was met and the service returned a value; otherwise check asks
    // again.
    if (version && *version) c->currentVersion_ = **version;
    std::string text = co_await c->service_->readUpdatePreferences();
    if (!alive || c->disposed_) co_return Done{};
    std::optional<Json> prefs = trimText(text).empty() ? std::nullopt : parseJsonText(text);
    const Json* versionKey = prefs ? member(*prefs, "version") : nullptr;
    // The version field must be present, numeric and equal to 1; anything else discards the whole
    // text.
    if (!prefs || !prefs->is_object() || !versionKey || lenientInteger(versionKey) != 1 || !versionKey->is_number()) {
      notify(c);
      co_return Done{};
    }
    // The postponement is taken even when no download is stored, so a dismissal survives a
    // restart.
    c->laterVersionCode_ = lenientInteger(member(*prefs, "laterVersionCode"));
    const auto until = textForm(member(*prefs, "laterUntil"));
    c->laterUntil_ = until ? parseIso8601(*until) : std::nullopt;
    const Json* download = member(*prefs, "download");
    const Json* storedInfo = download ? member(*download, "info") : nullptr;
    const Json* path = download ? member(*download, "apkPath") : nullptr;
    if (storedInfo && storedInfo->is_object() && path && path->is_string()) {
      auto info = AppUpdateInfo::fromJson(*storedInfo);
      if (info && c->currentVersion_ && c->currentVersion_->versionCode < info->versionCode) {
        const bool verified = co_await c->service_->verifyDownloadedUpdate(*info, path->get<std::string>());
        if (!alive || c->disposed_) co_return Done{};
        if (verified) {
          c->info_ = *info;
          c->apkPath_ = path->get<std::string>();
          c->downloadProgress_ = 1;
          c->stage_ = Stage::downloaded;
          c->message_ = kReady;
          // The restored offer stays hidden only if it is not mandatory and the saved postponement
          // still covers its version code.
          c->dismissed_ = !info->mandatory && postponedFor(c, info->versionCode);
        }
      }
    }
    notify(c);
    co_return Done{};
  }

  // Runs one check. It waits for preparation, returns when busy, clears a lapsed dismissal, and
  // when the check is not due only reschedules. Otherwise it holds the checking stage while the
  // service answers, then sets stage, status and the next check time and reschedules. manualCheck_
  // is read after the awaits, so a forced call that joins this check while it waits still gets its
  // status line.
  static Task<Done> check(AppUpdateController* c, Lifetime::Watch alive) {
    if (c->disposed_) co_return Done{};
    if (!c->service_->canCheckOnThisPlatform()) {
      // Only a check asked for by the user reports that checking is unsupported; automatic ones
      // stay silent.
      if (c->manualCheck_) {
        c->status_ = "Проверка обновлений недоступна на этой платформе";
        notify(c);
      }
      co_return Done{};
    }
    co_await preparation(c);
    if (!alive || c->disposed_ || busy(c->stage_)) co_return Done{};
    if (c->dismissed_ && c->info_ && !postponedFor(c, c->info_->versionCode)) {
      c->dismissed_ = false;
      notify(c);
    }
    // A forced check, a first check or an overdue one runs now; otherwise only the timer is set
    // again.
    const bool due = c->manualCheck_ || !c->nextCheckAt_ || now(c) >= *c->nextCheckAt_;
    if (!due) {
      schedule(c);
      co_return Done{};
    }
    // No timer runs while the check is in flight; schedule starts a new one at the end.
    cancelTimer(c);
    // Kept so that a failed check can leave an error stage as it was.
    const Stage previous = c->stage_;
    c->stage_ = Stage::checking;
    if (c->manualCheck_) c->status_ = kChecking;
    notify(c);
    auto offer = co_await WithDeadline(c->service_->checkForUpdate(), kCheckDeadline, c->clock_);
    if (!alive || c->disposed_) co_return Done{};
    // The version query may have missed its deadline during restore, so it is retried here.
    if (!c->currentVersion_) {
      auto version = co_await WithDeadline(c->service_->currentVersion(), kVersionDeadline, c->clock_);
      if (!alive || c->disposed_) co_return Done{};
      if (version && *version) c->currentVersion_ = **version;
    }
    const bool succeeded = offer && *offer;
    if (succeeded) {
      applyOffer(c, **offer);
      persist(c);
    } else {
      // A failed check keeps what was there. A held file stays downloaded, no offer gives idle, an
      // error stays an error, and an offer without a file stays available.
      c->stage_ = c->apkPath_ ? Stage::downloaded : !c->info_ ? Stage::idle : previous == Stage::error ? Stage::error
                                                                                                      : Stage::available;
    }
    if (c->manualCheck_) {
      // The status is only set for a user's check: the failure line, the offered version, or the
      // latest-version line.
      c->status_ = !succeeded ? kCheckFailed : c->info_ ? offerStatus(*c->info_) : kLatest;
      if (succeeded && c->info_) c->dismissed_ = false;
    }
    // For example, a success at time T sets the next check to T plus 4 hours, and a failure to T
    // plus 5 minutes.
    c->nextCheckAt_ = now(c) + (succeeded ? std::chrono::duration_cast<std::chrono::microseconds>(kAfterSuccess)
                                          : std::chrono::duration_cast<std::chrono::microseconds>(kAfterFailure));
    notify(c);
    schedule(c);
    co_return Done{};
  }

  // No offer clears the offer, file and progress and reports the latest version. A new offer keeps
  // the downloaded file only when both the version code and sha256 match the held one. Any
  // difference drops the path and resets progress, so the user downloads again.
  static void applyOffer(AppUpdateController* c, const std::optional<AppUpdateInfo>& offer) {
    if (!offer) {
      c->info_.reset();
      c->message_.reset();
      c->apkPath_.reset();
      c->downloadProgress_ = 0;
      c->stage_ = Stage::idle;
      c->status_ = kLatest;
      return;
    }
    const bool atHand = c->apkPath_ && c->info_ && c->info_->versionCode == offer->versionCode &&
                        c->info_->sha256 == offer->sha256;
    c->info_ = *offer;
    if (atHand) {
      c->stage_ = Stage::downloaded;
      c->message_ = kReady;
    } else {
      c->stage_ = Stage::available;
      c->message_ = offer->summary();
      c->downloadProgress_ = 0;
      c->apkPath_.reset();
    }
    // An automatic check re-hides an offer that the postponement still covers; a forced check or a
    // mandatory offer never does.
    c->dismissed_ = !offer->mandatory && !c->manualCheck_ && postponedFor(c, offer->versionCode);
    c->status_ = offerStatus(*offer);
  }

  // Expects info_ to be set, which download() checks before calling. Progress callbacks after
  // disposal are dropped, and values are clamped into 0..1, so 3 becomes 1.0 and -0.2 becomes 0.
  static Task<Done> download(AppUpdateController* c, Lifetime::Watch alive) {
    c->stage_ = Stage::downloading;
    c->downloadProgress_ = 0;
    c->message_ = std::string("Загружаем ") + "установщик";
    if (auto size = c->info_->sizeLabel()) *c->message_ += " · " + *size;
    notify(c);
    auto onProgress = [c, alive](double value) {
      if (!alive || c->disposed_) return;
      c->downloadProgress_ = std::clamp(value, 0.0, 1.0);
      notify(c);
    };
    UpdateResult<std::string> path = co_await c->service_->downloadUpdate(*c->info_, onProgress);
    if (!alive || c->disposed_) co_return Done{};
    if (path) {
      c->apkPath_ = *path;
      c->stage_ = Stage::downloaded;
      c->downloadProgress_ = 1;
      c->message_ = "Файл скачан. Нажмите «Установить»";
      // The path is persisted so that restore can offer the verified file after a restart.
      persist(c);
    } else {
      c->stage_ = Stage::error;
      // Only an AppUpdateException supplies its own text; any other failure gets the generic line.
      const auto* exception = std::get_if<AppUpdateException>(&path.error());
      c->message_ = exception ? exception->message : "Не удалось скачать установщик. Повторите попытку";
    }
    notify(c);
    schedule(c);
    co_return Done{};
  }

  // Each call takes a new attempt number and copies the path. After every await, the attempt goes
  // on only while current() holds.
  static Task<Done> install(AppUpdateController* c, Lifetime::Watch alive) {
    const std::uint64_t attempt = ++c->installAttempt_;
    const std::string path = *c->apkPath_;
    // While the file is checked and the installer opens, a return to the foreground gives the
    // stage back, and a check (which may forget the file) or another install may follow: this
    // attempt goes on only while it is still the current one, for the file it started with.
    const auto current = [c, alive, attempt, path] {
      return alive && !c->disposed_ && c->stage_ == Stage::installing && c->installAttempt_ == attempt &&
             c->apkPath_ == path;
    };
    c->stage_ = Stage::installing;
    c->message_ = "Проверяем файл и открываем установщик " + platformWord();
    notify(c);
    // The file is checked again only when the offer carries a non-empty sha256; otherwise the
    // installer opens directly.
    if (c->info_ && c->info_->sha256 && !c->info_->sha256->empty()) {
      const bool verified = co_await c->service_->verifyDownloadedUpdate(*c->info_, path);
      if (!current()) co_return Done{};
      if (!verified) {
        // A file that fails the check is forgotten and the download entry is written as null, so a
        // restart does not offer it.
        c->apkPath_.reset();
        c->stage_ = Stage::error;
        c->message_ = "Скачанный файл недоступен или изменён. Скачайте обновление заново";
        persist(c);
        notify(c);
        schedule(c);
        co_return Done{};
      }
    }
    UpdateResult<UpdateInstallResult> result = co_await c->service_->installUpdate(path);
    if (!current()) co_return Done{};
    // The user must grant permission first, so the stage goes back to downloaded and the primary
    // action retries the install.
    if (result && *result == UpdateInstallResult::permissionRequired) {
      c->stage_ = Stage::downloaded;
      c->message_ = "Разрешите установку из Ostrevane и нажмите «Установить» снова";
    } else if (result) {
      c->message_ = "Установщик открыт. Завершите обновление";
    } else {
      c->stage_ = Stage::error;
      const auto* exception = std::get_if<AppUpdateException>(&result.error());
      c->message_ = exception ? exception->message : platformWord() + " не открыл установщик. Повторите попытку";
    }
    notify(c);
    schedule(c);
    co_return Done{};
  }

  static std::string platformWord();
};

}  // namespace ostrevane::app

#include "ostrevane/build_settings.h"

namespace ostrevane::app {

// The wording comes from the build settings, so messages name the platform of the build.
std::string AppUpdateController::Impl::platformWord() { return std::string(build::kPlatformWord); }

AppUpdateController::AppUpdateController(std::unique_ptr<AppUpdateService> service, AppClock& clock, QObject* parent)
    : QObject(parent), service_(std::move(service)), clock_(clock) {}

// Disposing stops the timer and ends the lifetime, so pending coroutines return without touching
// the object.
AppUpdateController::~AppUpdateController() { dispose(); }

QString AppUpdateController::stageName() const {
  // Indexed by the enum's value, so this order must follow Stage's declaration.
  static constexpr const char* kNames[] = {"idle", "checking", "available", "downloading", "downloaded", "installing", "error"};
  return kNames[static_cast<int>(stage_)];
}

QString AppUpdateController::message() const { return QString::fromStdString(message_.value_or("")); }
QString AppUpdateController::status() const { return QString::fromStdString(status_.value_or("")); }
bool AppUpdateController::offered() const {
  return !dismissed_ && info_ && stage_ != Stage::idle && stage_ != Stage::checking;
}
QString AppUpdateController::versionName() const { return info_ ? QString::fromStdString(info_->versionName) : QString(); }
QString AppUpdateController::sizeLabel() const {
  return info_ ? QString::fromStdString(info_->sizeLabel().value_or("")) : QString();
}

QString AppUpdateController::currentVersionLabel() const {
  // A whitespace-only name and an unknown version both read as unavailable.
  const std::string name = currentVersion_ ? std::string(trimText(currentVersion_->versionName)) : "";
  return QString::fromStdString(name.empty() ? "Версия недоступна" : "Версия " + name);
}

// Does nothing when disposed or where checks are unsupported. Otherwise it waits for preparation,
// then runs a non-forced check. The returned task completes after that check, or as soon as
// preparation ends if the controller went away meanwhile.
Task<Done> AppUpdateController::initialize() {
  if (disposed_ || !service_->canCheckOnThisPlatform()) return Task<Done>::Ready(Done{});
  Pending<Done> done;
  Lifetime::Watch alive = life_.watch();
  Impl::preparation(this).Then([this, alive, done](const Done&) {
    if (!alive || disposed_) return done.Complete(Done{}), void();
    checkForUpdates(false).Then([done](const Done&) { done.Complete(Done{}); });
  });
  return done.task();
}

// A forced call marks the check as the user's and shows the checking status at once, even when it
// then joins a check already in flight. Only one check runs at a time: later calls get
// pendingCheck_ until it completes, and manualCheck_ is cleared when it does.
Task<Done> AppUpdateController::checkForUpdates(bool force) {
  if (disposed_) return Task<Done>::Ready(Done{});
  if (force) {
    manualCheck_ = true;
    status_ = kChecking;
    Impl::notify(this);
  }
  if (pendingCheck_) return *pendingCheck_;
  Task<Done> check = Impl::check(this, life_.watch());
  // A check that finished without waiting is not kept as pending, and the manual flag is cleared
  // here instead.
  if (check.done()) {
    manualCheck_ = false;
    return check;
  }
  pendingCheck_ = check;
  Lifetime::Watch alive = life_.watch();
  check.Then([this, alive](const Done&) {
    if (!alive) return;
    pendingCheck_.reset();
    manualCheck_ = false;
  });
  return check;
}

// On return from an opened installer, hands the stage back to downloaded without checking, so the
// user can install again. Otherwise it runs a non-forced check.
Task<Done> AppUpdateController::handleAppResumed() {
  if (disposed_) return Task<Done>::Ready(Done{});
  setForeground(true);
  if (stage_ == Stage::installing) {
    stage_ = Stage::downloaded;
    message_ = "Установка не завершена. Нажмите «Установить», чтобы повторить";
    Impl::notify(this);
    Impl::schedule(this);
    return Task<Done>::Ready(Done{});
  }
  return checkForUpdates(false);
}

// Rescheduling cancels the timer in the background and restarts it in the foreground.
void AppUpdateController::setForeground(bool foreground) {
  foreground_ = foreground;
  Impl::schedule(this);
}

// Any other stage ignores the action.
void AppUpdateController::handlePrimaryAction() {
  if (disposed_) return;
  if (stage_ == Stage::available) download();
  else if (stage_ == Stage::downloaded) install();
  else if (stage_ == Stage::error) checkForUpdates(true);
}

Task<Done> AppUpdateController::download() {
  if (disposed_ || !info_ || busy(stage_)) return Task<Done>::Ready(Done{});
  return Impl::download(this, life_.watch());
}

Task<Done> AppUpdateController::install() {
  if (disposed_ || busy(stage_)) return Task<Done>::Ready(Done{});
  // Without a path the install cannot start. The stage becomes error, whose primary action is a
  // forced check.
  if (!apkPath_ || apkPath_->empty()) {
    stage_ = Stage::error;
    message_ = "Сначала скачайте обновление";
    Impl::notify(this);
    return Task<Done>::Ready(Done{});
  }
  return Impl::install(this, life_.watch());
}

void AppUpdateController::dismiss() {
  // Mandatory offers and busy stages cannot be postponed. With no offer the postponement names no
  // version code, so postponedFor never matches it.
  if (disposed_ || (info_ && info_->mandatory) || busy(stage_)) return;
  laterVersionCode_ = info_ ? std::optional(info_->versionCode) : std::nullopt;
  laterUntil_ = Impl::now(this) + std::chrono::duration_cast<std::chrono::microseconds>(kPostponement);
  dismissed_ = true;
  Impl::persist(this);
  Impl::notify(this);
}

// Repeated calls do nothing. Ending the lifetime makes every coroutine and timer callback that
// watches it stop, and no notification follows.
void AppUpdateController::dispose() {
  if (disposed_) return;
  disposed_ = true;
  Impl::cancelTimer(this);
  life_.Dispose();
}

}  // namespace ostrevane::app
