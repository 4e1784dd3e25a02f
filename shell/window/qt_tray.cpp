/*
 * Shows the tray icon and its two-item menu through Qt, and turns tray activity into window
 * messages. Each click or menu choice is passed to the procedure as wm::kTrayCallback, with the
 * tray event in lParam. The window answers a menu event by calling TrackMenu, which returns the
 * item stored for the length of that delivery.
 */
#include "shell/window/qt_tray.h"

#include <QDBusConnection>

namespace ostrevane::shell {

QtTray::QtTray(QIcon icon, QObject* parent) : QObject(parent), icon_(std::move(icon)) {
  // Qt shows the menu itself; the chosen item is kept for TrackMenu, which the window's handling
  // of the context-menu event then reads.
  auto choose = [this](int item) {
    // chosen_ holds the item only while Deliver runs. The reset to 0 makes a TrackMenu call at any
    // other time report that no item was chosen.
    chosen_ = item;
    Deliver(wm::kTrayContextMenu);
    chosen_ = 0;
  };
  connect(menu_.addAction(QStringLiteral("Открыть")), &QAction::triggered, this, [choose] { choose(kMenuOpen); });
  menu_.addSeparator();
  connect(menu_.addAction(QStringLiteral("Выйти и отключить VPN")), &QAction::triggered, this,
          [choose] { choose(kMenuExit); });
}

QtTray::~QtTray() = default;

bool QtTray::WatchTaskbar(std::uint32_t message) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  // A second call replaces the earlier watcher. Only the service's registration is reported, not
  // its disappearance.
  watcher_ = std::make_unique<QDBusServiceWatcher>(QStringLiteral("org.kde.StatusNotifierWatcher"), bus,
                                                   QDBusServiceWatcher::WatchForRegistration);
  connect(watcher_.get(), &QDBusServiceWatcher::serviceRegistered, this, [this, message] {
    if (procedure_) procedure_({.message = message});
  });
  return true;
}

bool QtTray::Add() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    // The old icon is dropped and false is returned, so the caller can fall back to minimising the
    // window.
    tray_.reset();
    return false;
  }
  // Each Add builds a new icon object, replacing the previous one.
  tray_ = std::make_unique<QSystemTrayIcon>(icon_);
  tray_->setToolTip(QStringLiteral("Ostrevane"));
  tray_->setContextMenu(&menu_);
  connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // Only Trigger and DoubleClick are turned into messages. The context menu is shown by Qt
    // itself, and its choice arrives through the menu's actions.
    if (reason == QSystemTrayIcon::Trigger) Deliver(wm::kTraySelect);
    if (reason == QSystemTrayIcon::DoubleClick) Deliver(wm::kTrayLeftDoubleClick);
  });
  tray_->show();
  return true;
}

void QtTray::Remove() { tray_.reset(); }

int QtTray::TrackMenu() { return chosen_; }

void QtTray::Deliver(std::uint32_t event) {
  if (procedure_) procedure_({.message = wm::kTrayCallback, .lParam = event});
}

}  // namespace ostrevane::shell
