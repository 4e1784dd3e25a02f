/*
 * Implements the shell's main window on top of Win32Window. Creating the window builds the view
 * controller and the bridge, registers two window messages, adds the tray icon, starts the timer
 * and shows the view on its first frame. HandleWindowMessage sends each message to its handler.
 * Exiting takes two steps. RequestExit marks the window as exiting and stops the bridge. A later
 * timer tick, a close or an end of session then destroys the window.
 */
#include "shell/window/shell_window.h"

#include "shell/links/activation_link.h"

namespace ostrevane::shell {

ShellWindow::ShellWindow(ShellWindowServices services, std::optional<std::string> launchCode)
    : Win32Window(*services.window, services.theme), services_(std::move(services)), launchCode_(std::move(launchCode)) {}

ShellWindow::~ShellWindow() {
  // The bridge is created from the view controller, so it is released before the controller and
  // before the window is destroyed.
  bridge_.reset();
  viewController_.reset();
  Destroy();
}

bool ShellWindow::OnWindowCreated() {
  if (!Win32Window::OnWindowCreated()) return false;
  viewController_ = services_.createViewController(window().ClientArea());
  if (viewController_ == nullptr || viewController_->messenger() == nullptr) return false;
  // The launch code is handed over only once. It is then reset, so that it cannot be delivered
  // again.
  bridge_ = services_.createBridge(*viewController_, std::move(launchCode_));
  launchCode_.reset();
  taskbarCreatedMessage_ = services_.registerWindowMessage(kTaskbarCreated);
  closeForUpdateMessage_ = services_.registerWindowMessage(kCloseForUpdate);
  AddTrayIcon();
  window().SetTimer(kTimerId, kTimerPeriod);
  timerRunning_ = true;
  window().ShowOnFirstFrame([this] { Show(); });
  return true;
}

void ShellWindow::OnWindowDestroyed() {
  if (timerRunning_) {
    window().KillTimer(kTimerId);
    timerRunning_ = false;
  }
  if (trayIconAdded_) {
    services_.tray->Remove();
    trayIconAdded_ = false;
  }
  bridge_.reset();
  viewController_.reset();
}

bool ShellWindow::AddTrayIcon() {
  if (trayIconAdded_) return true;
  trayIconAdded_ = services_.tray != nullptr && services_.tray->Add();
  return trayIconAdded_;
}

void ShellWindow::RequestExit() {
  exiting_ = true;
  exitRequestedAt_ = services_.tick();
  if (bridge_ != nullptr) bridge_->StopBridge();
}

void ShellWindow::RestoreWindow() { window().Restore(); }

void ShellWindow::RestoreUnlessExiting() {
  if (!exiting_) RestoreWindow();
}

std::int64_t ShellWindow::HandleWindowMessage(const WindowMessage& message) {
  const std::uint32_t id = message.message;
  // Registered message ids are only known at run time, so they are checked before the switch. An
  // id of 0 means the registration failed.
  if (closeForUpdateMessage_ != 0 && id == closeForUpdateMessage_) return OnCloseForUpdate();
  if (taskbarCreatedMessage_ != 0 && id == taskbarCreatedMessage_) return OnTaskbarCreated();
  switch (id) {
    case wm::kClose:
      return OnClose();
    case wm::kQueryEndSession:
      return 1;  // the shell never blocks a log-off or shut-down
    case wm::kEndSession:
      return OnEndSession(message.wParam);
    case wm::kGetMinMaxInfo:
      return OnGetMinMaxInfo(static_cast<MinMaxInfo*>(message.pointer));
    case wm::kCopyData:
      return OnCopyData(static_cast<const CopyDataStruct*>(message.pointer));
    case wm::kTimer:
      // Timer ids other than kTimerId go on to the base class.
      if (message.wParam == kTimerId) return OnTimer(message.wParam);
      break;
    case wm::kAnswersReady:
      if (bridge_ != nullptr) bridge_->DispatchIncoming();
      return 0;
    case wm::kTrayCallback:
      return OnTrayCallback(message.lParam);
    default:
      break;
  }
  // The view handles its own input and font changes on Qt; what is left is the base's.
  return Win32Window::HandleWindowMessage(message);
}

std::int64_t ShellWindow::OnCloseForUpdate() {
  if (!exiting_) RequestExit();
  return 1;
}

std::int64_t ShellWindow::OnTaskbarCreated() {
  trayIconAdded_ = false;
  // A tray host that has restarted needs the icon added again. The window is only restored when
  // the icon cannot be added, the window is hidden and no exit is under way.
  if (AddTrayIcon() || window().IsVisible() || exiting_) return 0;
  // No tray icon and a hidden window: never leave the window without a way back.
  RestoreWindow();
  return 0;
}

std::int64_t ShellWindow::OnClose() {
  if (exiting_) {
    // Once an exit has been requested, a close really destroys the window.
    Destroy();
    return 0;
  }
  if (AddTrayIcon()) {
    window().Hide();
  } else {
    window().Minimize();
  }
  return 0;
}

std::int64_t ShellWindow::OnEndSession(std::uint64_t ending) {
  // A wParam of 0 means the session continues, so nothing is done.
  if (ending == 0) return 0;
  if (!exiting_) RequestExit();
  Destroy();
  return 0;
}

std::int64_t ShellWindow::OnGetMinMaxInfo(MinMaxInfo* info) {
  if (info == nullptr) return 0;
  PixelSize minimum = MinimumTrackSize(window().Dpi());
  info->minTrackWidth = minimum.width;
  info->minTrackHeight = minimum.height;
  return 0;
}

namespace {

// The hand-over text when the payload passes every check: tag, an even byte count from 2 to
// 4,096, a terminating zero unit and no other zero unit.
std::optional<std::u16string> HandoverText(const CopyDataStruct* data) {
  if (data == nullptr || data->dwData != 0x4F535452) return std::nullopt;
  // An example: a cbData of 6 holds 3 UTF-16 units.
  if (data->cbData < 2 || data->cbData > 4096 || data->cbData % 2 != 0 || data->lpData == nullptr) {
    return std::nullopt;
  }
  const auto* bytes = static_cast<const unsigned char*>(data->lpData);
  std::size_t units = data->cbData / 2;
  std::u16string text;
  for (std::size_t i = 0; i < units; ++i) {
    // The units are read as little-endian. The bytes 'a', 0 give U+0061.
    char16_t unit = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    bool last = i + 1 == units;
    // A zero is allowed only as the last unit. For "a\0b\0\0\0", units 0 and 1 are kept and the
    // text is "ab".
    if ((unit == 0) != last) return std::nullopt;
    if (!last) text.push_back(unit);
  }
  return text;
}

}  // namespace

std::int64_t ShellWindow::OnCopyData(const CopyDataStruct* data) {
  auto text = HandoverText(data);
  if (!text) return 0;
  if (auto code = ParseActivationLink(*text)) {
    if (bridge_ != nullptr) bridge_->DeliverActivationCode(*code);
    RestoreUnlessExiting();
    return 1;
  }
  // Empty text is a plain request to bring the window forward. Any other text that is not an
  // activation link is refused with 0.
  if (!text->empty()) return 0;
  RestoreUnlessExiting();
  return 1;
}

std::int64_t ShellWindow::OnTimer(std::uint64_t) {
  if (bridge_ == nullptr) return 0;
  bridge_->ExpirePendingCalls();
  // The window is destroyed once the host process has exited, or once more than kExitWait has
  // passed since RequestExit.
  if (exiting_ && (bridge_->HostExited() || services_.tick() - exitRequestedAt_ > kExitWait)) Destroy();
  return 0;
}

std::int64_t ShellWindow::OnTrayCallback(std::int64_t lParam) {
  // Only the low 16 bits of lParam carry the event. QtTray puts the event in lParam unchanged.
  const auto event = static_cast<std::uint32_t>(lParam & 0xFFFF);
  switch (event) {
    case wm::kTraySelect:
    case wm::kTrayKeySelect:
    case wm::kTrayLeftDoubleClick:
      RestoreUnlessExiting();
      return 0;
    case wm::kTrayContextMenu:
    case wm::kTrayRightButtonUp: {
      if (services_.tray == nullptr) return 0;
      // On Qt this returns the item chosen during the current delivery, or 0 when no item was
      // chosen.
      int item = services_.tray->TrackMenu();
      if (item == TrayBackend::kMenuOpen) RestoreUnlessExiting();
      if (item == TrayBackend::kMenuExit && !exiting_) RequestExit();
      return 0;
    }
    default:
      return 0;
  }
}

}  // namespace ostrevane::shell
