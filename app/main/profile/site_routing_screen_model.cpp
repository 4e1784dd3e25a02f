/*
 * Implements the site-routing page model as a view over its own SiteRoutingController. Getters
 * turn the controller's state into the page's body name, texts, flags and rows, and every
 * controller change is re-emitted as changed. The constructor starts a load and, given a lifecycle
 * notifier, loads again on each resume. Adding and saving are coroutines guarded by a Lifetime
 * watch, so work that finishes after destruction stops before touching members. saveAndClose adds
 * a typed domain first and emits finished only with a stored result.
 */
#include "app/main/profile/site_routing_screen_model.h"

#include <QVariantMap>

#include "app/support/text.h"
#include "platform/toolkit/lifecycle.h"

namespace ostrevane::app {

namespace {

constexpr char kDomainNote[] = "Домен и его поддомены";

// Text counts only if something is left after trimText, so a field of spaces neither enables
// submit nor triggers an add.
bool hasText(const QString& text) { return !trimText(text.toStdString()).empty(); }

}  // namespace

SiteRoutingScreenModel::SiteRoutingScreenModel(NativeChannels& channels, AppClock& clock,
                                               toolkit::LifecycleNotifier* lifecycle, QObject* parent)
    : QObject(parent), controller_(channels, clock) {
  connect(&controller_, &SiteRoutingController::changed, this, &SiteRoutingScreenModel::changed);
  if (lifecycle != nullptr) {
    // The controller ignores a reload while it is busy and keeps unsaved edits over one.
    connect(lifecycle, &toolkit::LifecycleNotifier::stateChanged, this, [this](toolkit::LifecycleState state) {
      if (state == toolkit::LifecycleState::kResumed) controller_.load();
    });
  }
  controller_.load();
}

SiteRoutingScreenModel::~SiteRoutingScreenModel() {
  // life_ is disposed first, so an add or save that resumes during or after the controller's
  // disposal sees alive as false.
  life_.Dispose();
  controller_.dispose();
}

QString SiteRoutingScreenModel::body() const {
  // Without settings, the body tells a load in flight from one that ended without settings; with
  // settings, it depends only on isSupported.
  if (!controller_.hasSettings()) return controller_.loading() ? QStringLiteral("loading") : QStringLiteral("failed");
  return controller_.isSupported() ? QStringLiteral("ready") : QStringLiteral("unsupported");
}

QString SiteRoutingScreenModel::failureText() const {
  // The controller's own error text when it has one; otherwise a generic load failure.
  return controller_.hasError() ? controller_.error() : QStringLiteral("Не удалось загрузить настройки сайтов.");
}

// Submit is allowed when the controller has a saveable change, or when the list is editable and
// the field holds text that a save would add first.
bool SiteRoutingScreenModel::canSubmit() const { return controller_.canSave() || (editable() && hasText(fieldText_)); }

bool SiteRoutingScreenModel::lockdownNote() const {
  const auto& settings = controller_.settings();
  // A missing lockdown flag counts as off.
  return settings && settings->lockdownEnabled.value_or(false);
}

QVariantList SiteRoutingScreenModel::rows() const {
  QVariantList list;
  for (const SiteRoutingDomain& domain : controller_.domains()) {
    const QString ascii = QString::fromStdString(domain.ascii);
    const QString display = QString::fromStdString(domain.display);
    // For example, b.com gets only the note, while пример.рф, whose display differs from its ascii
    // form, gets the ascii form on a line above the note.
    const QString subtitle = display == ascii ? QString::fromUtf8(kDomainNote) : ascii + "\n" + QString::fromUtf8(kDomainNote);
    list.push_back(QVariantMap{{"ascii", ascii}, {"display", display}, {"subtitle", subtitle}});
  }
  return list;
}

QString SiteRoutingScreenModel::saveLabel() const {
  return controller_.vpnActive() ? QStringLiteral("Применить и переподключить") : QStringLiteral("Сохранить");
}

void SiteRoutingScreenModel::setFieldText(const QString& text) {
  // Unchanged text returns early, so the input error is kept and no signal fires.
  if (text == fieldText_) return;
  fieldText_ = text;
  controller_.clearInputError();
  emit changed();
}

Task<bool> SiteRoutingScreenModel::addFromField() {
  Lifetime::Watch alive = life_.watch();
  const bool added = co_await controller_.addDomainTask(fieldText_.toStdString());
  // Only a live model that added the domain clears the field; a refused domain keeps the text, so
  // the user can correct it.
  if (alive && added) {
    fieldText_.clear();
    emit fieldCleared();
    emit changed();
  }
  co_return added;
}

Task<Done> SiteRoutingScreenModel::saveAndClose() {
  // Does nothing when submit is not allowed.
  if (!canSubmit()) co_return Done{};
  Lifetime::Watch alive = life_.watch();
  // Switching the exclusions off with text left in the field saves without adding it.
  if (controller_.enabled() && hasText(fieldText_)) {
    const bool added = co_await addFromField();
    // A refused add, such as a duplicate or an invalid name, stops before any save and leaves the
    // controller's input error to show.
    if (!alive || !added) co_return Done{};
  }
  std::optional<SiteRoutingSaveResult> saved = co_await controller_.saveTask();
  // A failed save yields no result: the page stays open with the controller's error shown and the
  // edits kept.
  if (!alive || !saved) co_return Done{};
  result_ = std::move(saved);
  // result_ is set before finished, so handlers such as the settings model's can read result().
  emit finished(result_->reconnecting);
  co_return Done{};
}

}  // namespace ostrevane::app
