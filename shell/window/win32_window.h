#pragma once

// Win32Window: the base of the shell's top-level window. It owns the window's life (create at the
// window's DPI, destroy, quit the event loop on destruction), the handling every window needs
// (destruction, the theme change) and the virtual hooks its subclass fills in. Messages arrive
// through WindowProcedure, from whichever platform source turned an event into one.
//
// Thread: GUI thread only.

#include <cstdint>
#include <string>

#include "shell/window/window_backend.h"
#include "shell/window/window_message.h"

namespace ostrevane::shell {

class Win32Window {
 public:
  Win32Window(WindowBackend& window, ThemeSource* theme);
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;
  virtual ~Win32Window();

  // Creates the window at the origin with the size, all in logical units; false when the window
  // or OnWindowCreated fails.
  bool Create(const std::string& title, int x, int y, int width, int height);
  // Runs OnWindowDestroyed and destroys the window; nothing more when it is already gone.
  void Destroy();
  void Show();
  void SetQuitOnClose(bool quitOnClose) { quitOnClose_ = quitOnClose; }
  bool created() const { return windowHandle_; }
  // Sets the title bar dark or light from the desktop's preference; unknown keeps the default.
  void UpdateTheme();

  // The entry of every message.
  std::int64_t WindowProcedure(const WindowMessage& message);

 protected:
  virtual std::int64_t HandleWindowMessage(const WindowMessage& message);
  virtual bool OnWindowCreated() { return true; }
  // Runs on every Destroy, so it must be idempotent.
  virtual void OnWindowDestroyed() {}

  WindowBackend& window() { return window_; }
  const WindowBackend& window() const { return window_; }

 private:
  WindowBackend& window_;
  ThemeSource* theme_;
  bool windowHandle_ = false;
  bool quitOnClose_ = false;
};

}  // namespace ostrevane::shell
