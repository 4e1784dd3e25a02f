#include "app/site_routing/site_routing_controller.h"

namespace ostrevane::app {

SiteRoutingController::SiteRoutingController(NativeChannels& channels, AppClock& clock, QObject* parent)
    : QObject(parent), gateway_(channels, clock) {}

SiteRoutingController::~SiteRoutingController() { life_.Dispose(); }

QVariantList SiteRoutingController::domainList() const { return {}; }
bool SiteRoutingController::editable() const { return false; }
bool SiteRoutingController::isDirty() const { return false; }
bool SiteRoutingController::canSave() const { return false; }
QString SiteRoutingController::error() const { return {}; }
QString SiteRoutingController::inputError() const { return {}; }
std::vector<SiteRoutingDomain> SiteRoutingController::domains() const { return {}; }
Task<Done> SiteRoutingController::loadTask() { return Task<Done>::Ready(Done{}); }
Task<std::optional<SiteRoutingSaveResult>> SiteRoutingController::saveTask() {
  return Task<std::optional<SiteRoutingSaveResult>>::Ready(std::nullopt);
}
Task<bool> SiteRoutingController::addDomainTask(std::string) { return Task<bool>::Ready(false); }
void SiteRoutingController::save() {}
void SiteRoutingController::addDomain(const QString&) {}
void SiteRoutingController::removeDomain(const QString&) {}
void SiteRoutingController::clearDomains() {}
void SiteRoutingController::setEnabled(bool) {}
void SiteRoutingController::setBypassRussianDomains(bool) {}
void SiteRoutingController::clearInputError() {}
void SiteRoutingController::dispose() {}
std::string siteRoutingLoadSaveMessage(const SiteRoutingFailure&, bool) { return {}; }
std::string siteRoutingInputMessage(const SiteRoutingFailure&) { return {}; }

}  // namespace ostrevane::app
