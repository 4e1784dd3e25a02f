#pragma once

// The home screen's state: the connection shown on the card with its power action, the status
// polled once a second while the application is in the foreground, the ranked locations with
// their latency, the latency batch behind "Пинг" with the per-network probe cache, the location
// groups with their removal, and the renewal notice. QML lays out what this object exposes and
// forwards taps to its invokables; it decides nothing.
//
// Everything runs on the GUI thread. Asynchronous steps interleave only at their waits; flags and
// generation counters are the only guards: a poll never overlaps another poll, a latency batch or
// an own connect or disconnect, and a newer operation makes every older result stale.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/async.h"
#include "app/client_core/runtime_registry.h"
#include "app/main/gateways/locations.h"
#include "app/main/gateways/ping_controller.h"
#include "app/main/gateways/vpn_controller.h"
#include "app/main/home/diagnostics_sheet_model.h"
#include "app/main/home/home_rows.h"
#include "app/main/home/probe_cache.h"

namespace ostrevane::app {

// What the screen asks of the application controller. A result of false stands for a failure.
struct HomeScreenActions {
  std::function<Task<bool>()> refreshSubscription;             // the interactive sync; reports its own outcome
  std::function<void()> silentSubscriptionSync;                // fired when a latency batch starts
  std::function<Task<bool>(std::string)> selectProfile;        // stores the selected profile id
  std::function<Task<bool>(std::string)> removeCollection;     // removes a location group by id
};

class HomeScreenModel final : public QObject {
  Q_OBJECT
  // The connection card.
  Q_PROPERTY(int stage READ stage NOTIFY changed)
  Q_PROPERTY(QString heroTitle READ heroTitle NOTIFY changed)
  Q_PROPERTY(QString heroDetail READ heroDetail NOTIFY changed)
  Q_PROPERTY(bool heroHasDetail READ heroHasDetail NOTIFY changed)
  Q_PROPERTY(QString statusLabel READ statusLabel NOTIFY changed)
  Q_PROPERTY(QString routeLabel READ routeLabel NOTIFY changed)
  Q_PROPERTY(bool offersErrorDetails READ offersErrorDetails NOTIFY changed)
  Q_PROPERTY(bool allowBusyTap READ allowBusyTap NOTIFY changed)
  Q_PROPERTY(QString locationTitle READ locationTitle NOTIFY changed)
  Q_PROPERTY(QString locationCountryCode READ locationCountryCode NOTIFY changed)
  Q_PROPERTY(qint64 rxBytes READ rxBytes NOTIFY changed)
  Q_PROPERTY(qint64 txBytes READ txBytes NOTIFY changed)
  Q_PROPERTY(QString trafficText READ trafficText NOTIFY changed)
  // The counters are shown while the tunnel is up.
  Q_PROPERTY(bool trafficShown READ trafficShown NOTIFY changed)
  // The "Локации" header and the list.
  Q_PROPERTY(bool pinging READ pinging NOTIFY changed)
  Q_PROPERTY(bool pingEnabled READ pingEnabled NOTIFY changed)
  Q_PROPERTY(bool refreshBusy READ refreshBusy NOTIFY changed)
  Q_PROPERTY(bool showsEmptyNotice READ showsEmptyNotice NOTIFY changed)
  Q_PROPERTY(QObject* groups READ groups CONSTANT)
  Q_PROPERTY(int locationCount READ locationCount NOTIFY changed)
  // Subscription notices.
  Q_PROPERTY(QString progressText READ progressText WRITE setProgressText NOTIFY changed)
  Q_PROPERTY(bool showsProgress READ showsProgress NOTIFY changed)
  Q_PROPERTY(bool noticeShown READ noticeShown NOTIFY changed)
  Q_PROPERTY(bool noticeExpired READ noticeExpired NOTIFY changed)
  Q_PROPERTY(QString noticeTitle READ noticeTitle NOTIFY changed)
  Q_PROPERTY(QString noticeDetail READ noticeDetail NOTIFY changed)
  Q_PROPERTY(QString serviceHost READ serviceHost CONSTANT)
  // The removal question.
  Q_PROPERTY(bool dialogOpen READ dialogOpen NOTIFY changed)
  Q_PROPERTY(QString dialogTitle READ dialogTitle NOTIFY changed)
  Q_PROPERTY(QString dialogText READ dialogText NOTIFY changed)
  // Inputs from the host.
  Q_PROPERTY(qint64 revision READ revision WRITE setRevision NOTIFY changed)
  Q_PROPERTY(bool foreground READ foreground WRITE setForeground NOTIFY changed)
  Q_PROPERTY(QObject* diagnostics READ diagnostics CONSTANT)

 public:
  static constexpr std::chrono::milliseconds kPollInterval{1000};
  static constexpr std::chrono::milliseconds kPollDeadline{4000};
  static constexpr std::chrono::milliseconds kNoticeInterval{30000};
  static constexpr std::chrono::milliseconds kContextTryDeadline{900};
  static constexpr std::size_t kMaxBatchProfiles = 64;

  HomeScreenModel(NativeChannels& channels, AppClock& clock, const ClientRuntimeRegistry& registry,
                  LocalVpnServersGateway& servers, HomeScreenActions actions, ClipboardPort& clipboard,
                  QObject* parent = nullptr);
  ~HomeScreenModel() override;

  // The start-up sequence; the status timer starts when it ends.
  Q_INVOKABLE void start();
  // Every running operation drops its result; a running batch is cancelled on the native side.
  Q_INVOKABLE void dispose();

  Q_INVOKABLE void toggleProtection();
  Q_INVOKABLE void selectLocation(const QString& profileId);
  Q_INVOKABLE void refreshPing();
  Q_INVOKABLE void refreshServers();
  Q_INVOKABLE void toggleGroup(const QString& groupId);
  Q_INVOKABLE void removeGroup(const QString& groupId);
  // -1 dismissed, 0 "Отмена", 1 "Удалить".
  Q_INVOKABLE void answerDialog(int answer);
  Q_INVOKABLE void openAccount();
  Q_INVOKABLE void showDiagnostics();

  int stage() const { return static_cast<int>(snapshot_.stage); }
  QString heroTitle() const;
  QString heroDetail() const;
  bool heroHasDetail() const;
  QString statusLabel() const;
  QString routeLabel() const;
  bool offersErrorDetails() const;
  bool allowBusyTap() const;
  QString locationTitle() const;
  QString locationCountryCode() const;
  qint64 rxBytes() const { return snapshot_.rxBytes; }
  qint64 txBytes() const { return snapshot_.txBytes; }
  QString trafficText() const;
  bool trafficShown() const;
  bool pinging() const { return pinging_; }
  bool pingEnabled() const;
  bool refreshBusy() const { return loadingLocations_ || refreshingServers_; }
  bool showsEmptyNotice() const { return groups_.count() == 0 && !showsProgress(); }
  QObject* groups() { return &groups_; }
  int locationCount() const { return static_cast<int>(locations_.size()); }
  QString progressText() const { return progress_; }
  void setProgressText(const QString& text);
  bool showsProgress() const { return !progress_.isEmpty(); }
  bool noticeShown() const;
  bool noticeExpired() const;
  QString noticeTitle() const;
  QString noticeDetail() const;
  QString serviceHost() const;
  bool dialogOpen() const { return dialog_.has_value(); }
  QString dialogTitle() const { return dialogTitle_; }
  QString dialogText() const { return dialogText_; }
  qint64 revision() const { return revision_; }
  void setRevision(qint64 revision);
  bool foreground() const { return inForeground_; }
  // Leaving the foreground stops the status polling and the notice timer; coming back is resume().
  void setForeground(bool foreground);
  // The application is in the foreground (again, or still, after being only unfocused): the
  // polling and the notice timer run, and the status is read at once.
  void resume();
  QObject* diagnostics() { return &sheet_; }

  // For tests and the host.
  const VpnConnectionSnapshot& snapshot() const { return snapshot_; }
  const std::vector<LocationModel>& locations() const { return locations_; }
  int selectedIndex() const { return selectedIndex_; }
  const ProbeCache& probeCache() const { return probeCache_; }
  const HomeGroupsModel& groupRows() const { return groups_; }
  const DiagnosticsSheetModel& sheet() const { return sheet_; }
  bool statusTimerRunning() const { return statusTimer_ != nullptr; }
  bool noticeTimerRunning() const { return noticeTimer_ != nullptr; }
  bool operationRunning() const { return operationRunning_; }

 signals:
  void changed();
  // An error snack bar (4 s) with this text.
  void snackRequested(const QString& text);
  // The diagnostics sheet is to be opened; its content is in `diagnostics`.
  void diagnosticsRequested();

 private:
  // Start-up, polling and connection control.
  Task<Done> initializeHome();
  void startStatusMonitoring();
  void scheduleStatusTick();
  void stopStatusMonitoring();
  Task<Done> refreshVpnStatus();
  Task<Done> pollOnce(std::uint64_t generation);
  bool isForeignError(const VpnConnectionSnapshot& snapshot, const std::optional<std::string>& profileId) const;
  std::optional<std::string> selectedLocationId() const;
  Task<Done> toggle();
  Task<Done> disconnectTunnel();
  Task<Done> connectLocation(LocationModel location, std::string statusText);
  Task<Done> saveLocationSelection(LocationModel location);
  Task<bool> persistSelectedLocation(LocationModel location);
  void selectIndex(std::size_t index);

  // Locations, the latency batch and the probe cache.
  Task<bool> loadLocations(bool showLoading, bool showErrorOnFailure);
  std::vector<LocationModel> prepareLocations(std::vector<LocationModel> list, NetworkTransportKind kind);
  std::vector<LocationModel> rankAndRecommend(std::vector<LocationModel> list) const;
  void replaceLocations(std::vector<LocationModel> list, std::optional<std::string> selectedId = std::nullopt);
  bool adoptNetworkContext(const PhysicalNetworkContext& context);
  Task<Done> runPingBatch();
  Task<Done> measure(std::uint64_t generation, Pending<Done> cancel);
  Task<PhysicalNetworkContext> readPingContext();
  void setLocationProbes(const std::map<std::string, PingProbeResult>& results);
  void rememberProbe(const std::string& profileId, const PingProbeResult& result);
  Task<Done> readProbeCache();
  Task<Done> writeProbeCache();
  Task<Done> refreshServerList();
  Task<Done> removeCollection(LocationSubscriptionGroup group);
  Task<std::optional<bool>> ask(std::string title, std::string text);
  void updateSubscriptionNoticeMonitoring();
  void scheduleNoticeTick();
  Task<Done> openAccountPage();

  Instant now() const;
  void publish();

  NativeChannels& channels_;
  AppClock& clock_;
  const ClientRuntimeRegistry& registry_;
  LocalVpnServersGateway& servers_;
  HomeScreenActions actions_;
  // Shared with the calls in flight, which may outlive the screen by a little.
  std::shared_ptr<NativeVpnController> vpn_;
  std::shared_ptr<NativePingController> ping_;
  Lifetime lifetime_;
  HomeGroupsModel groups_;
  DiagnosticsSheetModel sheet_;

  VpnConnectionSnapshot snapshot_;
  std::vector<LocationModel> locations_;
  std::size_t selectedIndex_ = 0;
  std::vector<std::string> collapsedGroups_;
  std::optional<std::string> removingGroupId_;
  ProbeCache probeCache_;
  Generation loadGeneration_;
  std::uint64_t loadingToken_ = 0;
  Generation operationGeneration_;
  Generation pingGeneration_;
  bool pinging_ = false;
  bool loadingLocations_ = false;
  bool refreshingServers_ = false;
  bool statusPolling_ = false;
  bool operationRunning_ = false;
  bool inForeground_ = true;
  bool started_ = false;
  std::shared_ptr<AppTimer> statusTimer_;
  std::shared_ptr<AppTimer> noticeTimer_;
  std::string networkIdentity_;
  NetworkTransportKind networkTransport_ = NetworkTransportKind::unknown;
  bool networkKnown_ = false;
  std::optional<Pending<Done>> pingCancel_;
  std::uint64_t pingCancelOwner_ = 0;
  std::optional<std::string> pingRequestId_;
  qint64 revision_ = 0;
  QString progress_;
  std::optional<Pending<std::optional<bool>>> dialog_;
  QString dialogTitle_;
  QString dialogText_;
};

}  // namespace ostrevane::app
