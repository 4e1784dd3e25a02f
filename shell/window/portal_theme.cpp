/*
 * Reads the desktop's colour-scheme setting from the freedesktop settings portal on the session
 * bus and keeps it as a light, dark or unknown preference. Start sends one asynchronous Read and
 * also subscribes to the portal's SettingChanged signal. Both the first reply and each later
 * matching change go through Unwrap and then Apply, which stores the preference and calls the
 * window procedure.
 */
#include "shell/window/portal_theme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace ostrevane::shell {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// The portal wraps the value in one or two variants, depending on its version.
std::optional<unsigned> Unwrap(QVariant value) {
  // Only an exact QDBusVariant is unwrapped, at most three layers deep, so a plain number passes
  // through untouched.
  for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>();
       ++depth) {
    value = value.value<QDBusVariant>().variant();
  }
  bool ok = false;
  // A value that does not convert to an unsigned number becomes nullopt, which FromColorScheme
  // then maps to an unknown preference.
  unsigned result = value.toUInt(&ok);
  if (!ok) return std::nullopt;
  return result;
}

}  // namespace

PortalTheme::PortalTheme(QObject* parent) : QObject(parent) {}

std::optional<bool> PortalTheme::FromColorScheme(std::optional<unsigned> value) {
  if (value == 1u) return true;
  if (value == 2u) return false;
  return std::nullopt;
}

void PortalTheme::Start() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage read = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
  read << kNamespace << kKey;
  // The watcher is a child of this object and deletes itself once the reply arrives. An error
  // reply leaves the stored preference as it was.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
    QDBusPendingReply<QVariant> reply = *call;
    if (!reply.isError()) Apply(Unwrap(reply.value()));
    call->deleteLater();
  });
  // The string-based SLOT connection only works because OnSettingChanged is declared under private
  // slots in a Q_OBJECT class.
  bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
              SLOT(OnSettingChanged(QString, QString, QDBusVariant)));
}

void PortalTheme::OnSettingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
  if (group == kNamespace && key == kKey) Apply(Unwrap(value.variant()));
}

void PortalTheme::Apply(std::optional<unsigned> value) {
  dark_ = FromColorScheme(value);
  // The procedure is notified after every answer, even when the value has not changed.
  if (procedure_) procedure_({.message = wm::kColorizationColorChanged});
}

}  // namespace ostrevane::shell
