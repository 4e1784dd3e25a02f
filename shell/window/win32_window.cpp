/*
 * Runs the window base over a WindowBackend. Create replaces any earlier window, sets the theme
 * and then calls the subclass hook; Destroy tears a live window down by sending kDestroy through
 * WindowProcedure.
 */
#include "shell/window/win32_window.h"

namespace ostrevane::shell {

Win32Window::Win32Window(WindowBackend& window, ThemeSource* theme) : window_(window), theme_(theme) {}

Win32Window::~Win32Window() { Destroy(); }

bool Win32Window::Create(const std::string& title, int x, int y, int width, int height) {
  Destroy();
  if (!window_.Create(title, x, y, width, height)) return false;
  windowHandle_ = true;
  UpdateTheme();
  return OnWindowCreated();
}

void Win32Window::Destroy() {
  OnWindowDestroyed();
  if (!windowHandle_) return;
  window_.Destroy();
  // Handling kDestroy clears the handle and calls Destroy again; that nested call only reruns the
  // hook, then quit is posted when it was requested.
  WindowProcedure({.message = wm::kDestroy});
}

void Win32Window::Show() {
  if (windowHandle_) window_.Show();
}

void Win32Window::UpdateTheme() {
  if (theme_ == nullptr || !windowHandle_) return;
  if (auto dark = theme_->PrefersDark()) window_.SetDarkTitleBar(*dark);
}

std::int64_t Win32Window::WindowProcedure(const WindowMessage& message) { return HandleWindowMessage(message); }

std::int64_t Win32Window::HandleWindowMessage(const WindowMessage& message) {
  switch (message.message) {
    case wm::kDestroy:
      windowHandle_ = false;
      Destroy();
      if (quitOnClose_) window_.PostQuit(0);
      return 0;
    case wm::kColorizationColorChanged:
      UpdateTheme();
      return 0;
    default:
      // Sizing, focus and DPI changes are the platform's own handling on Qt.
      return 0;
  }
}

}  // namespace ostrevane::shell
