#pragma once

// ShellWindow: the main window of the desktop shell. It embeds the view that shows the app
// module, owns the native host bridge, keeps the tray icon, hides to the tray instead of closing,
// takes activation codes handed over by later starts, and runs the exit sequence that lets the
// native host end before the window goes.
//
// Exit sequence: an exit request (the tray's "Выйти и отключить VPN", close for update, or the
// end of the session) stops the bridge, which closes the host's input. The window is destroyed on
// the first timer tick that finds the host ended or more than 10 s gone since the request, or at
// once on a close or at the end of the session. Destruction then destroys the bridge, which waits
// for the host and terminates it when it has not ended. While exiting the window is never
// restored and the tray menu does nothing.
//
// Ownership: the window owns the bridge and the view controller; the bridge is destroyed first,
// so the channels it registered go before the engine they live on. Thread: GUI thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/window/win32_window.h"

namespace ostrevane::shell {

struct ShellWindowServices {
  WindowBackend* window = nullptr;
  TrayBackend* tray = nullptr;
  ThemeSource* theme = nullptr;
  // Creates the engine and view for a client area in pixels.
  std::function<std::unique_ptr<ViewController>(PixelSize clientArea)> createViewController;
  // Creates the bridge on the view's message layer, with the launch code.
  std::function<std::unique_ptr<ShellBridge>(ViewController& view, std::optional<std::string> launchCode)>
      createBridge;
  // Registers a named window message; 0 when it cannot be registered.
  std::function<std::uint32_t(std::string_view name)> registerWindowMessage;
  // Milliseconds of a clock that keeps counting while the machine sleeps.
  std::function<std::chrono::milliseconds()> tick;
};

class ShellWindow : public Win32Window {
 public:
  static constexpr std::uint64_t kTimerId = 1;
  static constexpr std::chrono::milliseconds kTimerPeriod = std::chrono::milliseconds(250);
  static constexpr std::chrono::milliseconds kExitWait = std::chrono::seconds(10);
  static constexpr std::string_view kTaskbarCreated = "TaskbarCreated";
  static constexpr std::string_view kCloseForUpdate = "Ostrevane.CloseForUpdate.1";

  ShellWindow(ShellWindowServices services, std::optional<std::string> launchCode);
  ~ShellWindow() override;

  // True when the tray icon is present afterwards.
  bool AddTrayIcon();

  bool exiting() const { return exiting_; }
  bool trayIconAdded() const { return trayIconAdded_; }
  bool hasBridge() const { return bridge_ != nullptr; }
  std::uint32_t closeForUpdateMessage() const { return closeForUpdateMessage_; }
  std::uint32_t taskbarCreatedMessage() const { return taskbarCreatedMessage_; }

 protected:
  std::int64_t HandleWindowMessage(const WindowMessage& message) override;
  bool OnWindowCreated() override;
  void OnWindowDestroyed() override;

 private:
  void RequestExit();
  void RestoreWindow();
  void RestoreUnlessExiting();
  std::int64_t OnCloseForUpdate();
  std::int64_t OnTaskbarCreated();
  std::int64_t OnClose();
  std::int64_t OnEndSession(std::uint64_t ending);
  std::int64_t OnGetMinMaxInfo(MinMaxInfo* info);
  std::int64_t OnCopyData(const CopyDataStruct* data);
  std::int64_t OnTimer(std::uint64_t id);
  std::int64_t OnTrayCallback(std::int64_t lParam);

  ShellWindowServices services_;
  std::optional<std::string> launchCode_;
  std::unique_ptr<ViewController> viewController_;
  std::unique_ptr<ShellBridge> bridge_;
  bool trayIconAdded_ = false;
  bool exiting_ = false;
  std::chrono::milliseconds exitRequestedAt_{0};
  bool timerRunning_ = false;
  std::uint32_t taskbarCreatedMessage_ = 0;
  std::uint32_t closeForUpdateMessage_ = 0;
};

}  // namespace ostrevane::shell
