#pragma once

// The desktop's colour preference from the settings portal (org.freedesktop.appearance
// color-scheme: 1 dark, 2 light, anything else unknown). The value is read asynchronously, so
// the GUI thread never waits on the bus; until it arrives the preference is unknown. A change (or
// the first answer) delivers wm::kColorizationColorChanged, on which the window reads it again.

#include <QDBusVariant>
#include <QObject>
#include <QString>

#include <optional>

#include "shell/window/qt_window_host.h"

namespace ostrevane::shell {

class PortalTheme final : public QObject, public ThemeSource {
  Q_OBJECT

 public:
  explicit PortalTheme(QObject* parent = nullptr);

  void SetProcedure(WindowProcedureFn procedure) { procedure_ = std::move(procedure); }
  // Starts the read and the watch for changes; nothing happens without a session bus.
  void Start();

  std::optional<bool> PrefersDark() override { return dark_; }

  // The preference a color-scheme value gives.
  static std::optional<bool> FromColorScheme(std::optional<unsigned> value);

 private slots:
  void OnSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  void Apply(std::optional<unsigned> value);

  WindowProcedureFn procedure_;
  std::optional<bool> dark_;
};

}  // namespace ostrevane::shell
