#pragma once

// The tray icon on Qt (StatusNotifierItem or XEmbed, as Qt finds). Clicks and the menu become the
// window's tray callback message; a restart of the desktop's tray host becomes the registered
// "TaskbarCreated" message. Qt picks its tray back-end when the icon object is created, so adding
// the icon again makes a new one.
//
// Thread: GUI thread only. The window procedure must outlive the tray.

#include <QDBusServiceWatcher>
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <memory>

#include "shell/window/qt_window_host.h"

namespace ostrevane::shell {

class QtTray final : public QObject, public TrayBackend {
 public:
  explicit QtTray(QIcon icon, QObject* parent = nullptr);
  ~QtTray() override;

  void SetProcedure(WindowProcedureFn procedure) { procedure_ = std::move(procedure); }
  // Watches for the tray host's (re)start and delivers `message` then; false without a session bus.
  bool WatchTaskbar(std::uint32_t message);

  bool Add() override;
  void Remove() override;
  int TrackMenu() override;

 private:
  void Deliver(std::uint32_t event);

  QIcon icon_;
  WindowProcedureFn procedure_;
  QMenu menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<QDBusServiceWatcher> watcher_;
  int chosen_ = 0;
};

}  // namespace ostrevane::shell
