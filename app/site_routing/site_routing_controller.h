#pragma once

// The edited state of the site-routing screen: whether site routing is on, whether Russian
// domains bypass the tunnel, and the excluded domains; loaded and saved through the native host.
// Load, save and add exclude one another; while one runs, every edit is refused. Until the first
// load succeeds nothing can be edited or saved. GUI thread only.
//
// Every property is notified by `changed`, never after dispose. QML calls the invokables; a
// finished save emits saveFinished (the screen closes on success and the settings page reports
// `reconnecting`), a finished add emits addFinished.

#include <QObject>
#include <QString>
#include <QVariantList>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/async/async.h"
#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/native_platform/native_channels.h"
#include "app/site_routing/site_routing_gateway.h"
#include "app/site_routing/site_routing_values.h"

namespace ostrevane::app {

class SiteRoutingController : public QObject {
  Q_OBJECT
  // Settings were loaded; isSupported and vpnActive of the last loaded or saved settings.
  Q_PROPERTY(bool hasSettings READ hasSettings NOTIFY changed)
  Q_PROPERTY(bool isSupported READ isSupported NOTIFY changed)
  Q_PROPERTY(bool vpnActive READ vpnActive NOTIFY changed)
  // The edited state.
  Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
  Q_PROPERTY(bool bypassRussianDomains READ bypassRussianDomains NOTIFY changed)
  // [{ascii, display}] sorted by ASCII form.
  Q_PROPERTY(QVariantList domains READ domainList NOTIFY changed)
  Q_PROPERTY(int domainCount READ domainCount NOTIFY changed)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(bool saving READ saving NOTIFY changed)
  Q_PROPERTY(bool adding READ adding NOTIFY changed)
  // Not disposed, supported settings present, nothing loading, saving or adding.
  Q_PROPERTY(bool editable READ editable NOTIFY changed)
  Q_PROPERTY(bool isDirty READ isDirty NOTIFY changed)
  Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
  // The screen's error text and the domain field's; "" when none.
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
  Q_PROPERTY(QString inputError READ inputError NOTIFY changed)
  Q_PROPERTY(bool hasInputError READ hasInputError NOTIFY changed)

 public:
  SiteRoutingController(NativeChannels& channels, AppClock& clock, QObject* parent = nullptr);
  ~SiteRoutingController() override;

  bool hasSettings() const { return settings_.has_value(); }
  bool isSupported() const { return settings_ && settings_->isSupported; }
  bool vpnActive() const { return settings_ && settings_->vpnActive; }
  bool enabled() const { return enabled_; }
  bool bypassRussianDomains() const { return bypassRussianDomains_; }
  QVariantList domainList() const;
  int domainCount() const { return static_cast<int>(selection_.size()); }
  bool loading() const { return loading_; }
  bool saving() const { return saving_; }
  bool adding() const { return adding_; }
  bool editable() const;
  bool isDirty() const;
  bool canSave() const;
  QString error() const;
  bool hasError() const { return error_.has_value(); }
  QString inputError() const;
  bool hasInputError() const { return inputError_.has_value(); }

  const std::optional<SiteRoutingSettings>& settings() const { return settings_; }
  std::vector<SiteRoutingDomain> domains() const;
  const std::set<std::string>& selectedDomains() const { return selection_; }
  bool disposed() const { return disposed_; }

  // The C++ forms; QML uses the invokables below.
  Task<Done> loadTask();
  Task<std::optional<SiteRoutingSaveResult>> saveTask();
  Task<bool> addDomainTask(std::string input);

  Q_INVOKABLE void load() { loadTask(); }
  Q_INVOKABLE void save();
  Q_INVOKABLE void addDomain(const QString& input);
  Q_INVOKABLE void removeDomain(const QString& ascii);
  Q_INVOKABLE void clearDomains();
  Q_INVOKABLE void setEnabled(bool enabled);
  Q_INVOKABLE void setBypassRussianDomains(bool bypass);
  Q_INVOKABLE void clearInputError();
  Q_INVOKABLE void dispose();

 signals:
  void changed();
  // ok: the settings were stored; reconnecting: the running tunnel reconnects with them.
  void saveFinished(bool ok, bool reconnecting);
  void addFinished(bool added);

 private:
  static Task<Done> runLoad(SiteRoutingController* self);
  static Task<std::optional<SiteRoutingSaveResult>> runSave(SiteRoutingController* self);
  static Task<bool> runAdd(SiteRoutingController* self, std::string input);
  void accept(const SiteRoutingSettings& settings);
  void notify();

  NativeSiteRoutingGateway gateway_;
  Lifetime life_;
  std::optional<SiteRoutingSettings> settings_;
  bool enabled_ = false;
  bool bypassRussianDomains_ = true;
  std::set<std::string> selection_;
  std::map<std::string, std::string> displayNames_;
  bool loading_ = false;
  bool saving_ = false;
  bool adding_ = false;
  bool disposed_ = false;
  std::optional<std::string> error_;
  std::optional<std::string> inputError_;
};

// The screen's texts for a failure of a load or a save, and of an add.
std::string siteRoutingLoadSaveMessage(const SiteRoutingFailure& failure, bool saving);
std::string siteRoutingInputMessage(const SiteRoutingFailure& failure);

}  // namespace ostrevane::app
