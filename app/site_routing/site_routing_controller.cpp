/*
 * Keeps the site-routing screen's edits (the enabled flag, the bypass flag and the selected ASCII
 * domains with their display names) beside the last settings the native side returned. It drives
 * load, save and domain normalisation through the gateway as coroutines. Each run raises its own
 * busy flag, which makes editable() false, so the other runs and every edit are refused until it
 * ends. Every run takes a Lifetime watch first and checks it after its await, so an answer
 * arriving after dispose changes nothing. Successful answers reach the edits through accept();
 * failures become screen texts through the two message functions.
 */
#include "app/site_routing/site_routing_controller.h"

#include <QPointer>
#include <QVariantMap>

#include "app/support/text.h"

namespace ostrevane::app {

namespace {

constexpr char kWaitText[] = "Дождитесь завершения подключения или проверки пинга и повторите.";
constexpr char kLockdownText[] =
    "Android блокирует подключения без VPN. Отключите блокировку в системных настройках VPN и повторите.";
constexpr char kUnsupportedText[] = "Исключения сайтов недоступны в этой сборке.";
constexpr char kSaveText[] = "Не удалось подтвердить сохранение. Ваш список остался на экране — повторите попытку.";
constexpr char kLoadText[] = "Не удалось загрузить настройки сайтов. Повторите попытку.";
constexpr char kFormatInputText[] =
    "Введите домен или ссылку http/https без логина и пароля. IP-адреса и маски не поддерживаются.";
constexpr char kCheckInputText[] = "Не удалось проверить домен. Повторите попытку.";

// A format error has no code, so it yields the empty string and none of the code rules below match
// it.
std::string codeOf(const SiteRoutingFailure& failure) {
  const auto* exception = std::get_if<SiteRoutingException>(&failure);
  return exception ? exception->code : "";
}

}  // namespace

// Rules are tried in order and match substrings, so the first hit wins: "busy_unsupported" gives
// the wait text. Any other code, such as "site_routing_timeout", falls through to the generic save
// or load text.
std::string siteRoutingLoadSaveMessage(const SiteRoutingFailure& failure, bool saving) {
  const std::string code = codeOf(failure);
  if (code.find("busy") != std::string::npos) return kWaitText;
  if (code.find("lockdown") != std::string::npos) return kLockdownText;
  if (code.find("unsupported") != std::string::npos) return kUnsupportedText;
  return saving ? kSaveText : kLoadText;
}

// Unlike the load and save texts, "unsupported" must match the whole code here. A format error of
// the answer, such as a blank display name, is reported as bad input, and every other failure as a
// failed check.
std::string siteRoutingInputMessage(const SiteRoutingFailure& failure) {
  const std::string code = codeOf(failure);
  if (code == "unsupported") return kUnsupportedText;
  if (std::holds_alternative<FormatError>(failure) || code.find("invalid") != std::string::npos) return kFormatInputText;
  return kCheckInputText;
}

// The gateway keeps references to channels and clock, so both must outlive the controller.
SiteRoutingController::SiteRoutingController(NativeChannels& channels, AppClock& clock, QObject* parent)
    : QObject(parent), gateway_(channels, clock) {}

// Disposing here kills the Lifetime, so a run still waiting on the gateway returns without
// touching this object.
SiteRoutingController::~SiteRoutingController() { dispose(); }

void SiteRoutingController::notify() {
  if (!disposed_) emit changed();
}

// Because supported settings are required, nothing is editable before the first load succeeds, nor
// after a load that gave the unavailable settings.
bool SiteRoutingController::editable() const {
  return !disposed_ && settings_ && settings_->isSupported && !loading_ && !saving_ && !adding_;
}

// Compares the edits with the last loaded or saved settings; with none loaded it is false.
bool SiteRoutingController::isDirty() const {
  if (!settings_) return false;
  return enabled_ != settings_->enabled || bypassRussianDomains_ != settings_->bypassRussianDomains ||
         selection_ != settings_->excludedDomains;
}

bool SiteRoutingController::canSave() const { return editable() && isDirty(); }

QString SiteRoutingController::error() const { return QString::fromStdString(error_.value_or("")); }
QString SiteRoutingController::inputError() const { return QString::fromStdString(inputError_.value_or("")); }

// Domains that came from the native settings have no stored display name and show their ASCII
// form.
std::vector<SiteRoutingDomain> SiteRoutingController::domains() const {
  std::vector<SiteRoutingDomain> list;
  for (const std::string& ascii : selection_) {  // a set iterates in ascending order
    auto display = displayNames_.find(ascii);
    list.push_back({ascii, display != displayNames_.end() ? display->second : ascii});
  }
  return list;
}

QVariantList SiteRoutingController::domainList() const {
  QVariantList list;
  for (const SiteRoutingDomain& domain : domains()) {
    list.push_back(QVariantMap{{"ascii", QString::fromStdString(domain.ascii)},
                               {"display", QString::fromStdString(domain.display)}});
  }
  return list;
}

// Display names of domains that left the selection are dropped; those still selected keep the name
// their add gave them.
void SiteRoutingController::accept(const SiteRoutingSettings& settings) {
  enabled_ = settings.enabled;
  bypassRussianDomains_ = settings.bypassRussianDomains;
  selection_ = settings.excludedDomains;
  std::erase_if(displayNames_, [this](const auto& entry) { return !selection_.contains(entry.first); });
}

Task<Done> SiteRoutingController::loadTask() {
  if (disposed_ || loading_ || saving_ || adding_) return Task<Done>::Ready(Done{});
  return runLoad(this);
}

Task<Done> SiteRoutingController::runLoad(SiteRoutingController* self) {
  Lifetime::Watch alive = self->life_.watch();
  // Dirtiness is taken before the await. With unsaved edits only settings_ is replaced, so the
  // edits stay on screen and isDirty is then measured against the newly loaded settings. A failed
  // load keeps the previous settings and sets the error text.
  const bool dirty = self->isDirty();
  self->loading_ = true;
  self->error_.reset();
  self->notify();
  SiteRoutingResult<SiteRoutingSettings> answer = co_await self->gateway_.getSettings();
  // After dispose the object may already be destroyed, so nothing on self is touched.
  if (!alive) co_return Done{};
  if (answer) {
    self->settings_ = *answer;
    if (!dirty) self->accept(*answer);
  } else {
    self->error_ = siteRoutingLoadSaveMessage(answer.error(), false);
  }
  self->loading_ = false;
  self->notify();
  co_return Done{};
}

Task<std::optional<SiteRoutingSaveResult>> SiteRoutingController::saveTask() {
  if (!canSave()) return Task<std::optional<SiteRoutingSaveResult>>::Ready(std::nullopt);
  return runSave(this);
}

Task<std::optional<SiteRoutingSaveResult>> SiteRoutingController::runSave(SiteRoutingController* self) {
  Lifetime::Watch alive = self->life_.watch();
  self->saving_ = true;
  self->error_.reset();
  self->notify();
  SiteRoutingResult<SiteRoutingSaveResult> answer =
      co_await self->gateway_.saveSettings(self->enabled_, self->bypassRussianDomains_, self->selection_);
  if (!alive) co_return std::nullopt;
  // A store that answers with unsupported settings is turned into an "unsupported" failure. The
  // edits and settings_ stay as they were, and the unsupported text is shown.
  if (answer && !answer->settings.isSupported) answer = std::unexpected(SiteRoutingException{"unsupported"});
  // The flag is lowered before either branch, so a failed save leaves the screen editable and the
  // same edits can be saved again.
  self->saving_ = false;
  if (!answer) {
    self->error_ = siteRoutingLoadSaveMessage(answer.error(), true);
    self->notify();
    co_return std::nullopt;
  }
  self->settings_ = answer->settings;
  // The stored answer replaces the edits too, so the selection becomes the native side's list and
  // isDirty turns false.
  self->accept(answer->settings);
  self->notify();
  co_return *answer;
}

Task<bool> SiteRoutingController::addDomainTask(std::string input) {
  // Adding needs site routing to be on in the edits. The blank and size checks below refuse
  // without any call to the native side and set the field's error.
  if (!editable() || !enabled_) return Task<bool>::Ready(false);
  std::optional<std::string> refusal;
  if (trimText(input).empty()) refusal = "Введите домен или ссылку на сайт.";
  else if (selection_.size() >= kMaxExcludedDomains) refusal = "Можно добавить не более 256 доменов.";
  if (refusal) {
    inputError_ = refusal;
    notify();
    return Task<bool>::Ready(false);
  }
  return runAdd(this, std::move(input));
}

Task<bool> SiteRoutingController::runAdd(SiteRoutingController* self, std::string input) {
  Lifetime::Watch alive = self->life_.watch();
  self->adding_ = true;
  self->inputError_.reset();
  self->notify();
  SiteRoutingResult<SiteRoutingDomain> answer = co_await self->gateway_.normalizeDomain(std::move(input));
  if (!alive) co_return false;
  self->adding_ = false;
  if (!answer) {
    self->inputError_ = siteRoutingInputMessage(answer.error());
    self->notify();
    co_return false;
  }
  // Duplicates are judged on the normalised ASCII form, so an input that normalises to an already
  // listed domain is refused.
  if (self->selection_.contains(answer->ascii)) {
    self->inputError_ = "Этот домен уже есть в списке.";
    self->notify();
    co_return false;
  }
  self->selection_.insert(answer->ascii);
  self->displayNames_[answer->ascii] = answer->display;
  self->error_.reset();
  self->notify();
  co_return true;
}

void SiteRoutingController::save() {
  QPointer<SiteRoutingController> self(this);
  // A refused save returns before the task, so saveFinished is emitted only for a save that
  // actually ran. The QPointer guards the callback against a controller destroyed before the
  // answer.
  if (!canSave()) return;
  saveTask().Then([self](const std::optional<SiteRoutingSaveResult>& result) {
    if (self && !self->disposed_) emit self->saveFinished(result.has_value(), result && result->reconnecting);
  });
}

void SiteRoutingController::addDomain(const QString& input) {
  QPointer<SiteRoutingController> self(this);
  // Unlike save, a refused add still emits addFinished(false), because the refusal comes back as a
  // ready task.
  addDomainTask(input.toStdString()).Then([self](const bool& added) {
    if (self && !self->disposed_) emit self->addFinished(added);
  });
}

void SiteRoutingController::removeDomain(const QString& ascii) {
  if (!editable() || !enabled_) return;
  selection_.erase(ascii.toStdString());
  displayNames_.erase(ascii.toStdString());
  error_.reset();
  notify();
}

void SiteRoutingController::clearDomains() {
  if (!editable() || !enabled_) return;
  selection_.clear();
  displayNames_.clear();
  error_.reset();
  notify();
}

// Unlike the other edits, this one is allowed while routing is off, so it is the way to turn
// routing back on.
void SiteRoutingController::setEnabled(bool enabled) {
  if (!editable()) return;
  enabled_ = enabled;
  error_.reset();
  notify();
}

void SiteRoutingController::setBypassRussianDomains(bool bypass) {
  if (!editable() || !enabled_) return;
  bypassRussianDomains_ = bypass;
  error_.reset();
  notify();
}

void SiteRoutingController::clearInputError() {
  if (disposed_ || !inputError_) return;
  inputError_.reset();
  notify();
}

void SiteRoutingController::dispose() {
  if (disposed_) return;
  // Repeated calls do nothing. From here on, notify stays silent and every pending run drops its
  // answer.
  disposed_ = true;
  life_.Dispose();
}

}  // namespace ostrevane::app
