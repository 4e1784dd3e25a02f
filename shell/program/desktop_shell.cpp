/*
 * Builds the first instance's window from Qt pieces. The constructor gathers the host, tray and
 * theme into the services ShellWindow receives, adds factories that make the view controller and
 * the bridge when the window asks, and routes every message source to ShellWindow's procedure
 * through one callback. Create starts the theme and makes the window at a height taken from the
 * primary screen. RegisterWindowMessage answers ShellWindow's requests for named messages and
 * opens the hand-over socket for the close-for-update name; OnHandover turns each request from
 * that socket into a window message.
 */
#include "shell/program/desktop_shell.h"

#include <QGuiApplication>
#include <QIcon>
#include <QScreen>

#include <cmath>

#include "shell/bridge/native_host_bridge.h"
#include "shell/instance/instance_lock.h"
#include "shell/jobs/config_picker.h"
#include "shell/program/app_module.h"
#include "shell/program/view_controller.h"
#include "shell/window/geometry.h"

namespace ostrevane::shell {
namespace {

// The bridge as the window sees it.
class NativeBridge final : public ShellBridge {
 public:
  // Each override forwards unchanged to the owned NativeHostBridge, so the window can hold it as a
  // ShellBridge.
  explicit NativeBridge(BridgeOptions options) : bridge_(std::move(options)) {}
  void StopBridge() override { bridge_.StopBridge(); }
  bool HostExited() const override { return bridge_.HostExited(); }
  void DispatchIncoming() override { bridge_.DispatchIncoming(); }
  void ExpirePendingCalls() override { bridge_.ExpirePendingCalls(); }
  void DeliverActivationCode(const std::string& code) override { bridge_.DeliverActivationCode(code); }

 private:
  NativeHostBridge bridge_;
};

}  // namespace

// Converts the work area's height to device pixels with the screen's ratio and scales the logical
// DPI the same way before ComputeWindowHeight. Example: a 1040-pixel work area at ratio 1.5 gives
// 1560. Without a primary screen the minimum height is used.
int StartupWindowHeight() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return kWindowMinHeight;
  double ratio = screen->devicePixelRatio();
  int workArea = static_cast<int>(std::lround(screen->availableGeometry().height() * ratio));
  int systemDpi = static_cast<int>(std::lround(kLogicalDpi * ratio));
  return ComputeWindowHeight(workArea, systemDpi);
}

// options_ is initialised first because its launch code is moved into the window below and its
// program directory is still read later by the view-controller factory.
DesktopShell::DesktopShell(DesktopShellOptions options)
    : options_(std::move(options)), host_(&lifecycle_), tray_(QGuiApplication::windowIcon()) {
  ShellWindowServices services;
  services.window = &host_;
  services.tray = &tray_;
  services.theme = &theme_;
  services.createViewController = [this](PixelSize) -> std::unique_ptr<ViewController> {
    if (host_.view() == nullptr) return nullptr;
    // An empty program directory gives an empty data path, not a bare "/data".
    std::string data = options_.programDirectory.empty() ? "" : options_.programDirectory + "/" + kDataFolderName;
    return std::make_unique<QtViewController>(*host_.view(), data, &lifecycle_);
  };
  services.createBridge = [this](ViewController& view, std::optional<std::string> code) {
    return CreateBridge(view, std::move(code));
  };
  services.registerWindowMessage = [this](std::string_view name) { return RegisterWindowMessage(name); };
  services.tick = BootTimeTick;
  window_ = std::make_unique<ShellWindow>(std::move(services), std::move(options_.launchCode));
  // The null test makes any message that arrives after the destructor has reset window_ answer 0.
  WindowProcedureFn procedure = [this](const WindowMessage& message) {
    return window_ != nullptr ? window_->WindowProcedure(message) : 0;
  };
  host_.SetProcedure(procedure);
  tray_.SetProcedure(procedure);
  theme_.SetProcedure(procedure);
  signals_ = SessionSignals::Watch(procedure);
}

// The window, and the bridge inside it, go first because the bridge's jobs refer to the chooser
// and the bridge answers through the host; the hand-over socket and the signal watch are reset
// next, and the remaining members follow in reverse declaration order.
DesktopShell::~DesktopShell() {
  window_.reset();
  handover_.reset();
  signals_.reset();
  chooser_.reset();
}

bool DesktopShell::Create() {
  theme_.Start();
  if (!window_->Create("Ostrevane", kWindowOriginX, kWindowOriginY, kWindowWidth, StartupWindowHeight())) return false;
  // The window's destruction ends the event loop.
  window_->SetQuitOnClose(true);
  return true;
}

void DesktopShell::Destroy() {
  if (window_ != nullptr) window_->Destroy();
}

std::unique_ptr<ShellBridge> DesktopShell::CreateBridge(ViewController& view, std::optional<std::string> launchCode) {
  // Each call replaces the chooser kept here; the jobs made below hold a reference to it, which
  // stays valid until the destructor resets it after the window.
  chooser_ = std::make_unique<QtFileChooser>(host_.view());
  BridgeOptions options;
  options.messenger = view.messenger();
  options.launchCode = std::move(launchCode);
  options.answersReady = [this] { host_.PostAnswersReady(); };
  options.jobs = MakeLocalJobs(*chooser_, volumes_, opener_);
  return std::make_unique<NativeBridge>(std::move(options));
}

std::uint32_t DesktopShell::RegisterWindowMessage(std::string_view name) {
  // Only two names are recognised; any other name, a taskbar that cannot be watched, or a socket
  // that cannot listen, returns 0.
  if (name == ShellWindow::kTaskbarCreated) return tray_.WatchTaskbar(kTaskbarCreatedMessage) ? kTaskbarCreatedMessage : 0;
  if (name != ShellWindow::kCloseForUpdate) return 0;
  // The path comes from the runtime folder and the user id, the same pair main uses when it
  // forwards a code to this instance.
  auto server = HandoverServer::Listen(HandoverSocketPath(options_.runtimeFolder, options_.uid), options_.uid,
                                       [this](const HandoverRequest& request) { return OnHandover(request); });
  if (!server) return 0;
  handover_ = std::move(*server);
  return kCloseForUpdateMessage;
}

std::int64_t DesktopShell::OnHandover(const HandoverRequest& request) {
  if (window_ == nullptr) return 0;
  if (request.kind == HandoverKind::kCloseForUpdate) {
    std::uint32_t message = window_->closeForUpdateMessage();
    // Becomes the message number ShellWindow registered for closing; when it registered none, the
    // request answers 0.
    return message != 0 ? window_->WindowProcedure({.message = message}) : 0;
  }
  // Every other request goes in as a copy-data message with its tag and bytes; a request without
  // bytes passes a null pointer along with its byte count.
  CopyDataStruct data{request.tag, request.byteCount, request.bytes ? request.bytes->data() : nullptr};
  return window_->WindowProcedure({.message = wm::kCopyData, .lParam = 1, .pointer = &data});
}

}  // namespace ostrevane::shell
