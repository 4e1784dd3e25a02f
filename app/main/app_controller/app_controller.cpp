#include "app/main/app_controller/app_controller.h"

namespace ostrevane::app {

struct AppController::Impl {};

AppController::AppController(AppControllerSetup, QObject* parent) : QObject(parent) {}
AppController::~AppController() = default;

void AppController::start() {}
QString AppController::progress() const { return progress_ ? QString::fromStdString(*progress_) : QString(); }
bool AppController::importMode() const {
  return activatingFromEmpty_ || (library_.profiles.empty() && !library_.awg2Session);
}
QString AppController::homeMode() const {
  if (restoring_) return "startup";
  return importMode() ? "import" : "client";
}
qint64 AppController::revision() const { return 0; }
QString AppController::accentThemeName() const {
  return QString::fromStdString(library_.accentTheme.value_or(""));
}
QString AppController::selectedProfileId() const {
  return QString::fromStdString(library_.selectedProfileId.value_or(""));
}
QString AppController::subscriptionKey() const {
  return QString::fromStdString(library_.awg2Session ? "awg2:" + library_.awg2Session->subscriptionId : "awg2:orphan");
}
bool AppController::hasSubscriptionNotice() const { return false; }
AppSession AppController::localSession() const { return {}; }

Task<ControllerResult> AppController::selectProfile(std::string) { return Task<ControllerResult>::Ready(Done{}); }
Task<ControllerResult> AppController::removeProfileCollection(std::string) {
  return Task<ControllerResult>::Ready(Done{});
}
Task<ControllerResult> AppController::handleImportResult(ImportResult) { return Task<ControllerResult>::Ready(Done{}); }
Task<ControllerResult> AppController::setAccentTheme(std::string) { return Task<ControllerResult>::Ready(Done{}); }
Task<Done> AppController::syncSubscription(bool) { return Task<Done>::Ready(Done{}); }
void AppController::receiveActivationCode(std::string) {}

PendingOperation* AppController::startSelectProfile(const QString& id) {
  return PendingOperation::track(selectProfile(id.toStdString()));
}
PendingOperation* AppController::startRemoveCollection(const QString& key) {
  return PendingOperation::track(removeProfileCollection(key.toStdString()));
}
PendingOperation* AppController::startActivation(const QString& code) {
  return PendingOperation::track(handleImportResult(Awg2ActivationImport{code.toStdString()}));
}
PendingOperation* AppController::startSetAccentTheme(const QString& name) {
  return PendingOperation::track(setAccentTheme(name.toStdString()));
}
void AppController::startSync(bool showSuccess) { syncSubscription(showSuccess); }

}  // namespace ostrevane::app
