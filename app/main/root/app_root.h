#pragma once

// The root view's model: it chooses the home screen from the controller's state, carries the
// accent theme with its animated theme data, and owns the services every screen reaches through
// it (snack bars, dialogs, page routes, the update card). GUI thread only.
//
// How screens plug in: a screen is a QML page plus, optionally, a C++ model. Its library
// registers it by name (`registerScreen`, called from the module's entry point) and the frame
// asks for it by name: "home" is the client frame's first tab, "profile" its second. The frame
// loads the page with the initial properties `app` (this object), `theme` (the ThemeController)
// and `model` (what the factory made, parented to the page; null without a factory). Until a
// screen is registered the frame shows a placeholder. Other pages are pushed with
// `navigator.open(url, properties)` and close themselves with `navigator.back()`.

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>

#include "app/app_notifications/app_notifications.h"
#include "app/app_update_overlay/update_overlay_model.h"
#include "app/async/clock.h"
#include "app/client_core/import_screen/import_screen_model.h"
#include "app/main/root/app_navigator.h"
#include "app/main/root/application_port.h"
#include "app/main/root/home_mode.h"
#include "app/main/root/theme_data.h"
#include "app/native_platform/native_channels.h"
#include "app/pastel_themes/theme_controller.h"

namespace ostrevane::toolkit {
class LifecycleNotifier;
}

namespace ostrevane::app {

class AppRoot;

struct AppRootPorts {
  NativeChannels* channels = nullptr;
  AppClock* clock = nullptr;
  std::function<ClipboardRead()> readClipboard;
  toolkit::LifecycleNotifier* lifecycle = nullptr;  // may be null in tests
  QString dataDirectory;  // the folder holding "assets"
};

struct ScreenRegistration {
  QUrl page;
  // Makes the page's model; may be empty for a page without one.
  std::function<QObject*(AppRoot& root, QObject* parent)> createModel;
};

class AppRoot : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString mode READ mode NOTIFY modeChanged)
  Q_PROPERTY(bool importMode READ importMode NOTIFY modeChanged)
  Q_PROPERTY(QString revision READ revision NOTIFY revisionChanged)
  Q_PROPERTY(double updateBottomInset READ updateBottomInset NOTIFY modeChanged)
  Q_PROPERTY(double snackBottomMargin READ snackBottomMargin NOTIFY snackBottomMarginChanged)
  Q_PROPERTY(QStringList profileNames READ profileNames NOTIFY revisionChanged)
  Q_PROPERTY(ostrevane::app::ThemeController* theme READ theme CONSTANT)
  Q_PROPERTY(ostrevane::app::AppThemeDataModel* themeData READ themeData CONSTANT)
  Q_PROPERTY(ostrevane::app::AppNotifications* notifications READ notifications CONSTANT)
  Q_PROPERTY(ostrevane::app::AppDialogs* dialogs READ dialogs CONSTANT)
  Q_PROPERTY(ostrevane::app::AppNavigator* navigator READ navigator CONSTANT)
  Q_PROPERTY(ostrevane::app::FrameModel* frame READ frame CONSTANT)
  Q_PROPERTY(ostrevane::app::UpdateOverlayModel* update READ update CONSTANT)

 public:
  static constexpr std::chrono::seconds kNoticeRecheck{30};

  AppRoot(ApplicationPort& application, AppRootPorts ports, QObject* parent = nullptr);
  ~AppRoot() override;

  void registerScreen(const QString& name, ScreenRegistration registration);

  QString mode() const { return QString::fromUtf8(homeModeName(mode_).data()); }
  HomeMode homeMode() const { return mode_; }
  bool importMode() const;
  QString revision() const { return QString::number(revision_); }
  double updateBottomInset() const;
  double snackBottomMargin() const;
  QStringList profileNames() const;

  ThemeController* theme() { return &theme_; }
  AppThemeDataModel* themeData() { return &themeData_; }
  AppNotifications* notifications() { return notifications_.get(); }
  AppDialogs* dialogs() { return &dialogs_; }
  AppNavigator* navigator() { return &navigator_; }
  FrameModel* frame() { return &frame_; }
  UpdateOverlayModel* update() { return &update_; }
  ApplicationPort& application() { return application_; }
  NativeChannels& channels() { return *ports_.channels; }
  AppClock& clock() { return *ports_.clock; }
  toolkit::LifecycleNotifier* lifecycle() { return ports_.lifecycle; }

  // The file URL of an asset under "assets/", e.g. "images/font1.png".
  Q_INVOKABLE QUrl asset(const QString& relative) const;
  // The pixel size of an asset image (read from its header), empty when it cannot be read.
  Q_INVOKABLE QSize assetSize(const QString& relative) const;
  // The page registered under `name`, empty when none is.
  Q_INVOKABLE QUrl screenPage(const QString& name) const;
  Q_INVOKABLE QObject* createScreenModel(const QString& name, QObject* parent);
  // The import screen's model, owned by `owner` (its page).
  Q_INVOKABLE ostrevane::app::ImportScreenModel* createImportScreen(bool popOnSuccess, QObject* owner);
  // Pushes the import screen as a page; completes when it is closed.
  Task<Done> openImporter();
  Q_INVOKABLE void openImporterPage() { openImporter(); }

 signals:
  void modeChanged();
  void revisionChanged();
  void snackBottomMarginChanged();

 private:
  void refresh();
  // Tells the views when the update card's inset differs from the one they were last told of.
  void followUpdateInset();
  void recheckNotice();
  bool referenceLayout() const;

  ApplicationPort& application_;
  AppRootPorts ports_;
  ThemeController theme_;
  AppThemeDataModel themeData_;
  std::unique_ptr<AppNotifications> notifications_;
  AppDialogs dialogs_;
  AppNavigator navigator_;
  FrameModel frame_;
  UpdateOverlayModel update_;
  std::map<QString, ScreenRegistration> screens_;
  HomeMode mode_ = HomeMode::startup;
  double updateInset_ = 0;  // the inset the views were last told of
  std::uint64_t revision_ = 0;
  bool noticeShown_ = false;
  std::shared_ptr<AppTimer> noticeTimer_;
};

// Registers the root's types with QML as "Ostrevane.Ui" 1.0 (AppRoot, AppThemeData, AppNavigator,
// FrameModel, UpdateOverlay, ImportScreenModel), besides the notification types.
void RegisterRootTypes();

}  // namespace ostrevane::app
