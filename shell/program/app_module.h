#pragma once

// The contract between the desktop shell and the UI application module.
//
// The module is a shared library, "app.so" in the "data" folder beside the Ostrevane executable,
// with its QML compiled into its own resources. The shell loads it once (it is never unloaded)
// and calls its entry point on the GUI thread while the window is being created, before the
// shell registers its channels. That is safe: every call on the message layer is delivered
// through the event loop, after the channels exist.
//
// The entry point sets the view's content (the root item, which the view sizes to itself) and
// returns true; false, or a view without a root object afterwards, fails the window's creation,
// and the shell tells the user to reinstall.
//
// Symbols: the Ostrevane executable exports its symbols, so the module's references to the
// toolkit layer (platform/toolkit) resolve to the shell's own copy and both sides share one
// Messenger and one LifecycleNotifier type. The module links Qt itself (the same Qt).
//
// Lifetime: the view, the engine, the messenger and the notifier outlive every object the module
// parents to the view or the engine; the module must not keep them past the view's destruction.

#include <cstdint>

class QQmlEngine;
class QQuickView;

namespace ostrevane::toolkit {
class Messenger;
class LifecycleNotifier;
}  // namespace ostrevane::toolkit

extern "C" {

// Raised when a field is added; a module refuses a context older than the one it was built for.
inline constexpr std::uint32_t kOstrevaneAppContextVersion = 1;

struct OstrevaneAppContext {
  std::uint32_t version;
  QQmlEngine* engine;                               // the view's engine
  QQuickView* view;                                 // the main window's view, not yet shown
  ostrevane::toolkit::Messenger* messenger;         // the channels' message layer
  ostrevane::toolkit::LifecycleNotifier* lifecycle; // fed by the window
  const char* dataDirectory;                        // the "data" folder, UTF-8, no trailing "/"
};

// The module's entry point, exported under the name kOstrevaneAppEntryPoint.
using OstrevaneAppMain = bool (*)(const OstrevaneAppContext* context);
}

namespace ostrevane::shell {
inline constexpr const char* kOstrevaneAppEntryPoint = "ostrevane_app_main";
inline constexpr const char* kAppModuleFileName = "app.so";
inline constexpr const char* kDataFolderName = "data";
}  // namespace ostrevane::shell
