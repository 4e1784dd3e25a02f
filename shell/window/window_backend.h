#pragma once

// What the shell window needs of the platform, as interfaces, so that its state machine runs in
// tests with fakes and in the program on Qt. Every call is on the GUI thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/window/geometry.h"

namespace ostrevane::toolkit {
class Messenger;
}

namespace ostrevane::shell {

// The top-level window. Positions and sizes are in logical units; the platform scales them.
class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  // Creates the window hidden; false when it cannot be made.
  virtual bool Create(const std::string& title, int x, int y, int width, int height) = 0;
  // Destroys the window; a no-op when there is none.
  virtual void Destroy() = 0;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual void Minimize() = 0;
  // Shows the window normally and brings it to the front.
  virtual void Restore() = 0;
  virtual bool IsVisible() const = 0;
  virtual int Dpi() const = 0;
  virtual PixelSize ClientArea() const = 0;
  virtual void SetDarkTitleBar(bool dark) = 0;
  // Calls `show` once the window's first frame has been rendered.
  virtual void ShowOnFirstFrame(std::function<void()> show) = 0;
  // Starts or stops the window's timer `id`; each period delivers wm::kTimer with wParam = id.
  virtual void SetTimer(std::uint64_t id, std::chrono::milliseconds period) = 0;
  virtual void KillTimer(std::uint64_t id) = 0;
  // Ends the event loop with `code` once control returns to it.
  virtual void PostQuit(int code) = 0;
};

// The notification-area icon with its two-item menu.
class TrayBackend {
 public:
  static constexpr int kMenuOpen = 1001;
  static constexpr int kMenuExit = 1002;

  virtual ~TrayBackend() = default;
  // Adds the icon; true when it is present afterwards.
  virtual bool Add() = 0;
  virtual void Remove() = 0;
  // Shows the menu and returns the item chosen (0 for none).
  virtual int TrackMenu() = 0;
};

// The desktop's colour preference for applications: dark, light, or unknown.
class ThemeSource {
 public:
  virtual ~ThemeSource() = default;
  virtual std::optional<bool> PrefersDark() = 0;
};

// The engine and view that show the app module.
class ViewController {
 public:
  virtual ~ViewController() = default;
  // The message layer of the engine; null when there is no engine or no view.
  virtual toolkit::Messenger* messenger() = 0;
};

// The native host bridge as the window uses it.
class ShellBridge {
 public:
  virtual ~ShellBridge() = default;
  virtual void StopBridge() = 0;
  virtual bool HostExited() const = 0;
  virtual void DispatchIncoming() = 0;
  virtual void ExpirePendingCalls() = 0;
  virtual void DeliverActivationCode(const std::string& code) = 0;
};

}  // namespace ostrevane::shell
