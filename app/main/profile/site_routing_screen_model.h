#pragma once

// The site-routing page's state over its own SiteRoutingController: which body it shows, which
// controls take input, the domain field's text, the rows of the list, and the save that first
// adds a domain still typed in the field. The page is made with the model and closes when
// `finished` is emitted; it cannot be left with a back request while a save runs. GUI thread only.
//
// QML binds `controller` for the edited values and flags, calls its edits (setEnabled,
// setBypassRussianDomains, removeDomain, clearDomains) and the model's invokables below.

#include <QObject>
#include <QString>
#include <QVariantList>

#include <optional>

#include "app/async/async.h"
#include "app/site_routing/site_routing_controller.h"

namespace ostrevane::toolkit {
class LifecycleNotifier;
}

namespace ostrevane::app {

class SiteRoutingScreenModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(ostrevane::app::SiteRoutingController* controller READ controller CONSTANT)
  // "loading", "failed", "unsupported" or "ready".
  Q_PROPERTY(QString body READ body NOTIFY changed)
  // The text of the "failed" body.
  Q_PROPERTY(QString failureText READ failureText NOTIFY changed)
  // The list's controls and the Russian-domains switch take input / the exclusions switch does.
  Q_PROPERTY(bool editable READ editable NOTIFY changed)
  Q_PROPERTY(bool switchable READ switchable NOTIFY changed)
  Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY changed)
  Q_PROPERTY(QString fieldText READ fieldText NOTIFY changed)
  Q_PROPERTY(bool lockdownNote READ lockdownNote NOTIFY changed)
  // [{ascii, display, subtitle}] in ascending ASCII order.
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  Q_PROPERTY(QString saveLabel READ saveLabel NOTIFY changed)
  // A reload after the application came back runs over a loaded list.
  Q_PROPERTY(bool reloading READ reloading NOTIFY changed)
  Q_PROPERTY(bool canLeave READ canLeave NOTIFY changed)

 public:
  // Starts the first load; `lifecycle` (may be null) reloads when the application is resumed.
  SiteRoutingScreenModel(NativeChannels& channels, AppClock& clock, toolkit::LifecycleNotifier* lifecycle,
                         QObject* parent = nullptr);
  ~SiteRoutingScreenModel() override;

  SiteRoutingController* controller() { return &controller_; }
  QString body() const;
  QString failureText() const;
  bool editable() const { return controller_.editable() && controller_.enabled(); }
  bool switchable() const { return controller_.editable(); }
  bool canSubmit() const;
  QString fieldText() const { return fieldText_; }
  bool lockdownNote() const;
  QVariantList rows() const;
  QString saveLabel() const;
  bool reloading() const { return controller_.loading() && controller_.hasSettings(); }
  bool canLeave() const { return !controller_.saving(); }

  // The outcome of the save that closed the page; none until then.
  const std::optional<SiteRoutingSaveResult>& result() const { return result_; }

  // The domain field's text as the user edits it; clears the field's error.
  Q_INVOKABLE void setFieldText(const QString& text);
  // The field's submit action and "Добавить".
  Q_INVOKABLE void addDomain() { addFromField(); }
  // "Сохранить": adds a domain left in the field first (stops when it is refused), then saves.
  Q_INVOKABLE void save() { saveAndClose(); }
  Q_INVOKABLE void retry() { controller_.load(); }

  Task<bool> addFromField();
  Task<Done> saveAndClose();

 signals:
  void changed();
  // The field's text was cleared by the model (a domain was added from it).
  void fieldCleared();
  // The settings were stored: the page closes with `result`.
  void finished(bool reconnecting);

 private:
  SiteRoutingController controller_;
  Lifetime life_;
  QString fieldText_;
  std::optional<SiteRoutingSaveResult> result_;
};

}  // namespace ostrevane::app
