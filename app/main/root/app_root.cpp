#include "app/main/root/app_root.h"

#include <QImageReader>
#include <QQmlEngine>

#include "app/client_core/picker/config_file_picker.h"

namespace ostrevane::app {

namespace {

constexpr const char* kImportPage = "qrc:/ostrevane/import/ImportProfileScreen.qml";

Instant instantOf(const AppClock& clock) { return Instant(std::chrono::microseconds(clock.NowMicros())); }

}  // namespace

AppRoot::AppRoot(ApplicationPort& application, AppRootPorts ports, QObject* parent)
    : QObject(parent),
      application_(application),
      ports_(std::move(ports)),
      notifications_(std::make_unique<AppNotifications>(*ports_.clock)) {
  connect(&application_, &ApplicationPort::stateChanged, this, &AppRoot::refresh);
  connect(&application_, &ApplicationPort::message, notifications_.get(),
          [this](const QString& text, bool error) { notifications_->show(text, error); });
  connect(&theme_, &ThemeController::chosen, this,
          [this](const QString& name) { application_.setAccentTheme(AccentThemeFromName(name.toStdString())); });
  // The chooser applies a theme before the controller hears of it, so the inset follows the
  // theme itself rather than the controller's state.
  connect(&theme_, &ThemeController::themeChanged, this, &AppRoot::followUpdateInset);
  connect(&update_, &UpdateOverlayModel::reservedHeightChanged, this, &AppRoot::snackBottomMarginChanged);
  // The navigation bar under the snack bars comes and goes with the mode, the theme's layout and
  // the pages pushed over the frame.
  connect(this, &AppRoot::modeChanged, this, &AppRoot::snackBottomMarginChanged);
  connect(&navigator_, &AppNavigator::depthChanged, this, &AppRoot::snackBottomMarginChanged);
  navigator_.setHomeBackHandler([this] { return mode_ == HomeMode::client && frame_.handleBack(); });
  updateInset_ = updateBottomInset();
  refresh();
  recheckNotice();
}

AppRoot::~AppRoot() {
  if (noticeTimer_) noticeTimer_->Stop();
}

void AppRoot::registerScreen(const QString& name, ScreenRegistration registration) {
  screens_[name] = std::move(registration);
}

bool AppRoot::importMode() const { return importModeOf(application_.activatingFromEmpty(), application_.library()); }

bool AppRoot::referenceLayout() const {
  const auto& tactile = theme_.palette().tactile;
  return tactile && tactile->usesReferenceLayout();
}

double AppRoot::updateBottomInset() const {
  return app::updateBottomInset(mode_ == HomeMode::startup, importMode(), referenceLayout());
}

double AppRoot::snackBottomMargin() const {
  // The frame's navigation bar is on screen while no page covers the client frame; the update card
  // keeps its place above the bar's even under a page, and the snack bars stay above the card.
  const bool client = mode_ == HomeMode::client;
  const bool lifted = client && (navigator_.depth() == 0 || update_.reservedHeight() > 0);
  return (lifted ? clientNavigationTop(referenceLayout()) : 0) + snackBarBottomMargin(update_.reservedHeight(), noticeShown_);
}

QStringList AppRoot::profileNames() const {
  QStringList names;
  for (const AwgClientProfile& profile : application_.library().profiles) names << QString::fromStdString(profile.name);
  return names;
}

void AppRoot::followUpdateInset() {
  const double inset = updateBottomInset();
  if (inset == updateInset_) return;
  updateInset_ = inset;
  emit modeChanged();  // the navigation's height changed with the theme or the mode
}

void AppRoot::refresh() {
  const AppAccentTheme theme = application_.accentTheme();
  if (static_cast<int>(theme) != theme_.accentTheme()) theme_.setAccentTheme(static_cast<int>(theme));
  themeData_.setTheme(theme);
  const HomeMode mode = chooseHomeMode(application_.restoring(), application_.activatingFromEmpty(), application_.library());
  if (mode != mode_) {
    mode_ = mode;
    // A new client frame starts on its home tab; pages opened over the old home close with it.
    frame_.select(0);
    while (navigator_.back()) {
    }
    updateInset_ = updateBottomInset();
    emit modeChanged();
  } else {
    followUpdateInset();
  }
  const std::uint64_t revision = libraryRevision(application_.library());
  if (revision != revision_) {
    revision_ = revision;
    emit revisionChanged();
  }
  const bool notice = subscriptionNoticeShown(importMode(), application_.library(), instantOf(*ports_.clock));
  if (notice != noticeShown_) {
    noticeShown_ = notice;
    emit snackBottomMarginChanged();
  }
}

void AppRoot::recheckNotice() {
  // A notice can appear by the passing of time alone (a subscription ending within a day).
  noticeTimer_ = ports_.clock->Start(kNoticeRecheck, [this] {
    refresh();
    recheckNotice();
  });
}

QUrl AppRoot::asset(const QString& relative) const {
  return QUrl::fromLocalFile(ports_.dataDirectory + QStringLiteral("/assets/") + relative);
}

QSize AppRoot::assetSize(const QString& relative) const {
  return QImageReader(asset(relative).toLocalFile()).size();
}

QUrl AppRoot::screenPage(const QString& name) const {
  auto found = screens_.find(name);
  return found == screens_.end() ? QUrl() : found->second.page;
}

QObject* AppRoot::createScreenModel(const QString& name, QObject* parent) {
  auto found = screens_.find(name);
  if (found == screens_.end() || !found->second.createModel) return nullptr;
  QObject* model = found->second.createModel(*this, parent);
  if (model) QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
  return model;
}

ImportScreenModel* AppRoot::createImportScreen(bool popOnSuccess, QObject* owner) {
  ImportScreenPorts ports{
      .pickFile = [channels = ports_.channels] { return ConfigFilePicker(*channels).pick(); },
      .onImport = [this](ImportResult result) { return application_.handleImportResult(std::move(result)); },
      .readClipboard = ports_.readClipboard,
      .clock = ports_.clock,
  };
  auto* model = new ImportScreenModel(std::move(ports), popOnSuccess, owner);
  QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
  const auto follow = [this, model] {
    model->setProgress(application_.progress());
    model->setSubscriptionBusy(application_.subscriptionTaskRunning());
  };
  follow();
  connect(&application_, &ApplicationPort::stateChanged, model, follow);
  if (popOnSuccess) connect(model, &ImportScreenModel::closeRequested, &navigator_, &AppNavigator::back);
  return model;
}

Task<Done> AppRoot::openImporter() {
  return navigator_.push(QUrl(QString::fromUtf8(kImportPage)), {{QStringLiteral("popOnSuccess"), true}});
}

void RegisterRootTypes() {
  RegisterNotificationTypes();
  const char* made = "made by the root view";
  qmlRegisterUncreatableType<AppRoot>("Ostrevane.Ui", 1, 0, "AppRoot", made);
  qmlRegisterUncreatableType<AppThemeDataModel>("Ostrevane.Ui", 1, 0, "AppThemeData", made);
  qmlRegisterUncreatableType<AppNavigator>("Ostrevane.Ui", 1, 0, "AppNavigator", made);
  qmlRegisterUncreatableType<FrameModel>("Ostrevane.Ui", 1, 0, "FrameModel", made);
  qmlRegisterUncreatableType<UpdateOverlayModel>("Ostrevane.Ui", 1, 0, "UpdateOverlay", made);
  qmlRegisterUncreatableType<ImportScreenModel>("Ostrevane.Ui", 1, 0, "ImportScreenModel", made);
}

}  // namespace ostrevane::app
