#pragma once

// The private half of the application controller, shared by its two source files: the library
// half (restore, save, profile operations) and the subscription half (activation,
// synchronisation, monitoring).
//
// The coroutines are static and take the Impl and a watch of its lifetime: after every wait they
// test the watch before they touch anything, so a controller destroyed meanwhile is never used.

#include <QMetaObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/async.h"
#include "app/awg2_subscription/api/api_client.h"
#include "app/awg2_subscription/bridges/bridges.h"
#include "app/client_core/store/profile_store.h"
#include "app/main/app_controller/app_controller.h"
#include "app/main/app_controller/write_chain.h"
#include "app/main/gateways/locations.h"

namespace ostrevane::app {

using Alive = Lifetime::Watch;

struct AppController::Impl {
  Impl(AppController* owner, AppControllerSetup& setup);

  AppController* q;
  NativeChannels& channels;
  AppClock& clock;
  ClientRuntimeRegistry& registry;
  toolkit::LifecycleNotifier* lifecycle;
  std::shared_ptr<ClientProfileStore> store;
  LibraryWriteChain writes;
  std::shared_ptr<Awg2ApiClient> api;
  ActivationLinkBridge links;
  DeviceIdentityBridge deviceIdentity;
  LocalVpnServersGateway serversGateway;
  Lifetime life;

  std::string accentTheme;
  std::optional<Pending<Done>> taskCompleter;
  std::optional<Task<Done>> syncFuture;
  std::uint64_t syncSerial = 0;
  std::optional<std::string> activationCode;
  std::optional<Task<ControllerResult>> activationFuture;
  std::uint64_t activationSerial = 0;
  std::optional<std::string> lastActivatedCode;
  std::optional<Awg2DeviceSession> lastActivatedSession;
  std::optional<std::uint64_t> lastActivatedGeneration;
  std::uint64_t generation = 0;
  std::optional<std::string> pendingCode;
  std::unique_ptr<ChannelListen> linkSubscription;
  QMetaObject::Connection lifecycleConnection;
  std::shared_ptr<AppTimer> monitorTimer;
  bool monitoredPreparing = false;
  int pollStep = 0;
  std::optional<Instant> preparingSince;

  Instant now() const;
  const ClientLibrary& library() const { return q->library_; }
  void replaceLibrary(ClientLibrary library);
  void setProgress(std::optional<std::string> text);
  void notify() { emit q->changed(); }
  void showMessage(std::string text, bool error = false);
  void dispose();

  // --- The library half. ---
  static Task<Done> restoreSession(Impl* self, Alive alive);
  static Task<Done> configurePresence(Impl* self);
  Task<ControllerResult> save(ClientLibrary next);
  static Task<ControllerResult> persist(Impl* self, Alive alive, ClientLibrary next, ClientLibrary previous,
                                        std::optional<Awg2DeviceSession> droppedSession,
                                        std::vector<AwgClientProfile> removed, std::uint64_t g);
  void rollBack(const ClientLibrary& previous, const std::optional<Awg2DeviceSession>& droppedSession,
                const std::vector<AwgClientProfile>& removed, std::uint64_t g);
  static Task<ControllerResult> afterSave(Alive alive, Task<ControllerResult> saved, Impl* self, std::string message,
                                          bool clearActivatingFromEmpty);
  Task<ControllerResult> addProfile(AwgClientProfile profile);
  void handleLifecycle(bool resumed);

  // --- The subscription half. ---
  bool hasManagedProfiles() const;
  bool isPreparingSubscription() const;
  std::optional<std::string> preparationMessage() const;
  void receiveActivationCode(std::string code);
  static Task<Done> reportActivation(Impl* self, Alive alive, std::string code);
  Task<ControllerResult> activateSubscription(std::string code);
  static Task<ControllerResult> waitThenActivate(Impl* self, Alive alive, std::string code, std::uint64_t g);
  static Task<ControllerResult> performActivation(Impl* self, Alive alive, std::string code);
  static Task<Awg2Result<Awg2DeviceSession>> activatedSession(Impl* self, Alive alive, std::string code,
                                                              std::uint64_t g);
  static Task<Awg2Result<int>> fetchActivationManifest(Impl* self, Alive alive, Awg2DeviceSession session,
                                                       std::uint64_t g);
  Task<Done> syncSubscription(bool showSuccess);
  static Task<Done> waitThenRefresh(Impl* self, Alive alive, std::uint64_t g, std::optional<std::string> token);
  static Task<Done> runSubscriptionSync(Impl* self, Alive alive, bool showSuccess);
  static Task<Awg2Result<int>> fetchAndApplyManifest(Impl* self, Alive alive, Awg2DeviceSession session,
                                                     bool retryTransient);
  void finishSubscriptionTask();
  void updateSubscriptionMonitoring();
};

// The library with its subscription profiles replaced by the manifest's, or the failure of the
// first profile that does not read as AmneziaWG 2 (nothing is applied then).
Awg2Result<ClientLibrary> libraryWithManifest(const ClientLibrary& library, const Awg2DeviceSession& session,
                                             const Awg2Manifest& manifest, Instant now);

}  // namespace ostrevane::app
