#pragma once

// The application controller: the profile library in memory, its restore at start and every
// change saved through one write chain (a failed save or disconnection rolls the change back as
// far as nothing newer happened), the profile operations of the screens, and the subscription:
// activation from codes and links, synchronisation (silent and interactive), monitoring, the
// progress text and the messages. It owns the update controller and the locations gateway. GUI
// thread only.
//
// Screens bind the properties (all notified by `changed`); `libraryChanged` tells the home
// screen to reload. Messages for the snack bar arrive as `messageRequested` (through the event
// loop; never after the controller is gone). C++ callers use the Task functions; QML uses the
// `start…` invokables, which return a PendingOperation.
//
// Lifecycle: construct, `start()` (registers for the lifecycle, starts the update controller,
// listens to activation codes and restores the library), destroy. Destruction abandons what is
// in flight: waiting steps find the controller gone and change nothing.

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/awg2_subscription/activation_input.h"
#include "app/awg2_subscription/api/http_transport.h"
#include "app/client_core/library.h"
#include "app/client_core/runtime_registry.h"
#include "app/main/app_controller/pending_operation.h"
#include "app/main/update/update_controller.h"
#include "app/native_platform/native_channels.h"
#include "app/session/app_session.h"

namespace ostrevane::toolkit {
class LifecycleNotifier;
}

namespace ostrevane::app {

class LocalVpnServersGateway;

// What the import screen hands over: a parsed profile or an activation code.
using ImportResult = std::variant<AwgClientProfile, Awg2ActivationImport>;

struct AppControllerSetup {
  NativeChannels& channels;
  AppClock& clock;
  // Shared with the gateways and screens; the controller replaces its library with its own.
  ClientRuntimeRegistry& registry;
  // The window's lifecycle; none counts as always in the foreground.
  toolkit::LifecycleNotifier* lifecycle = nullptr;
  // The service transport; none gives the one of this build (defaultAwg2HttpTransport).
  std::unique_ptr<Awg2HttpTransport> transport;
  // The update controller's service; none gives the real one over `channels`.
  std::unique_ptr<AppUpdateService> updateService;
};

class AppController : public QObject {
  Q_OBJECT
  // True from construction until the stored library has been applied.
  Q_PROPERTY(bool restoring READ restoring NOTIFY changed)
  // An activation runs that began without profiles and without a session.
  Q_PROPERTY(bool activatingFromEmpty READ activatingFromEmpty NOTIFY changed)
  // A subscription activation or synchronisation runs.
  Q_PROPERTY(bool subscriptionTaskRunning READ subscriptionTaskRunning NOTIFY changed)
  // The subscription progress text; "" when there is none (hasProgress false).
  Q_PROPERTY(QString progress READ progress NOTIFY changed)
  Q_PROPERTY(bool hasProgress READ hasProgress NOTIFY changed)
  // activatingFromEmpty, or no profiles and no session.
  Q_PROPERTY(bool importMode READ importMode NOTIFY changed)
  // "startup" while restoring, else "import" in import mode, else "client".
  Q_PROPERTY(QString homeMode READ homeMode NOTIFY changed)
  // Changes whenever the profiles (ids, revisions, payloads, telemetry, order) or the session
  // (subscription id, status, end) change; the home screen reloads on a change.
  Q_PROPERTY(qint64 revision READ revision NOTIFY changed)
  // The library's stored theme name ("" when none); the theme controller maps unknown names to
  // the default theme.
  Q_PROPERTY(QString accentThemeName READ accentThemeName NOTIFY changed)
  Q_PROPERTY(bool hasSession READ hasSession NOTIFY changed)
  Q_PROPERTY(int profileCount READ profileCount NOTIFY changed)
  Q_PROPERTY(QString selectedProfileId READ selectedProfileId NOTIFY changed)
  // The group key of the subscription: "awg2:" + subscription id, or "awg2:orphan".
  Q_PROPERTY(QString subscriptionKey READ subscriptionKey NOTIFY changed)
  // The session's renewal notice is shown at the current time (moves the snack bars up).
  Q_PROPERTY(bool hasSubscriptionNotice READ hasSubscriptionNotice NOTIFY changed)
  Q_PROPERTY(bool inForeground READ inForeground NOTIFY changed)
  Q_PROPERTY(ostrevane::app::AppUpdateController* updateController READ updateController CONSTANT)

 public:
  explicit AppController(AppControllerSetup setup, QObject* parent = nullptr);
  ~AppController() override;

  // Registers for the lifecycle, starts the update controller, listens to codes, restores.
  Q_INVOKABLE void start();

  bool restoring() const { return restoring_; }
  bool activatingFromEmpty() const { return activatingFromEmpty_; }
  bool subscriptionTaskRunning() const { return subscriptionTaskRunning_; }
  QString progress() const;
  bool hasProgress() const { return progress_.has_value(); }
  bool importMode() const;
  QString homeMode() const;
  qint64 revision() const;
  QString accentThemeName() const;
  bool hasSession() const { return library_.awg2Session.has_value(); }
  int profileCount() const { return static_cast<int>(library_.profiles.size()); }
  QString selectedProfileId() const;
  QString subscriptionKey() const;
  bool hasSubscriptionNotice() const;
  bool inForeground() const { return inForeground_; }
  AppUpdateController* updateController() const { return updateController_; }

  const ClientLibrary& library() const { return library_; }
  // The registry the controller keeps in step with its library, for the screens' gateways.
  const ClientRuntimeRegistry& registry() const;
  // The locations gateway of the home screens: one for the controller's life, so its fingerprint
  // cache and its calls in flight outlive the screens (a home screen ends with every change of
  // the window's mode).
  LocalVpnServersGateway& serversGateway();
  // The account view model of the profile tab.
  AppSession localSession() const;

  // --- Operations (C++). Each completes when its work, the save included, is done. ---
  Task<ControllerResult> selectProfile(std::string profileId);
  // "awg2:<subscription id>" (or "awg2:orphan" without a session) removes the subscription,
  // "manual:<id>" one imported profile; any other key changes nothing.
  Task<ControllerResult> removeProfileCollection(std::string groupKey);
  Task<ControllerResult> handleImportResult(ImportResult result);
  // Stores the theme's name in the library.
  Task<ControllerResult> setAccentTheme(std::string storedName);
  // Interactive (showSuccess) runs are shared and retry transient manifest failures twice;
  // silent ones are not shared. Never fails.
  Task<Done> syncSubscription(bool showSuccess = true);
  // A code from a later start of the shell (the link bridge calls this too).
  void receiveActivationCode(std::string code);

  // --- The same for QML. ---
  Q_INVOKABLE ostrevane::app::PendingOperation* startSelectProfile(const QString& profileId);
  Q_INVOKABLE ostrevane::app::PendingOperation* startRemoveCollection(const QString& groupKey);
  // Activates a subscription with an activation code (as the import screen does).
  Q_INVOKABLE ostrevane::app::PendingOperation* startActivation(const QString& code);
  Q_INVOKABLE ostrevane::app::PendingOperation* startSetAccentTheme(const QString& storedName);
  Q_INVOKABLE void startSync(bool showSuccess);
  // The home screen's refresh: an interactive synchronisation (its outcome is shown as a
  // message); the operation finishes, always ok, when it has ended.
  Q_INVOKABLE ostrevane::app::PendingOperation* startRefreshSubscription();
  // The import screen's isSubscriptionBusy.
  Q_INVOKABLE bool isSubscriptionBusy() const { return subscriptionTaskRunning_; }

 signals:
  void changed();
  // The library was replaced (every save, every rollback, the restore).
  void libraryChanged();
  // One message for the snack bar; a new one replaces the one on screen.
  void messageRequested(const QString& text, bool error);

 private:
  struct Impl;
  friend struct Impl;

  bool restoring_ = true;
  bool activatingFromEmpty_ = false;
  bool subscriptionTaskRunning_ = false;
  bool inForeground_ = true;
  std::optional<std::string> progress_;
  ClientLibrary library_;
  AppUpdateController* updateController_ = nullptr;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrevane::app
