#pragma once

// The first instance's window and everything around it on Qt: the window host (the view), the
// tray, the theme portal, the session-end signals, the hand-over socket, the local jobs' helpers,
// and the ShellWindow that decides. The bridge is created by the window, on the view's message
// layer, with the local jobs wired to the helpers kept here.
//
// Destruction order: the window (which destroys the bridge, then the view controller), then the
// hand-over socket and the signal watch, then the tray and the host with its view.
//
// Thread: GUI thread, after the QApplication exists.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/process/opener.h"
#include "platform/toolkit/lifecycle.h"
#include "shell/jobs/local_volume.h"
#include "shell/jobs/qt_file_chooser.h"
#include "shell/window/handover_server.h"
#include "shell/window/portal_theme.h"
#include "shell/window/qt_tray.h"
#include "shell/window/qt_window_host.h"
#include "shell/window/session_signals.h"
#include "shell/window/shell_window.h"

namespace ostrevane::shell {

struct DesktopShellOptions {
  std::string runtimeFolder;
  uid_t uid = 0;
  std::string programDirectory;  // the folder of the executable; "data" and the host are in it
  std::optional<std::string> launchCode;
};

class DesktopShell {
 public:
  static constexpr std::uint32_t kTaskbarCreatedMessage = 0xC001;
  static constexpr std::uint32_t kCloseForUpdateMessage = 0xC002;

  explicit DesktopShell(DesktopShellOptions options);
  ~DesktopShell();

  // Creates the window at its start-up geometry; false when it cannot be made.
  bool Create();
  // Destroys the window if it still exists.
  void Destroy();

 private:
  std::uint32_t RegisterWindowMessage(std::string_view name);
  std::int64_t OnHandover(const HandoverRequest& request);
  std::unique_ptr<ShellBridge> CreateBridge(ViewController& view, std::optional<std::string> launchCode);

  DesktopShellOptions options_;
  toolkit::LifecycleNotifier lifecycle_;
  QtWindowHost host_;
  QtTray tray_;
  PortalTheme theme_;
  LocalVolumeCheck volumes_;
  platform::process::DesktopOpener opener_;
  std::unique_ptr<QtFileChooser> chooser_;
  std::unique_ptr<SessionSignals> signals_;
  std::unique_ptr<HandoverServer> handover_;
  std::unique_ptr<ShellWindow> window_;
};

// The start-up geometry's height from the primary screen.
int StartupWindowHeight();

}  // namespace ostrevane::shell
