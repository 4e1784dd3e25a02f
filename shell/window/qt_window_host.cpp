/*
 * Hosts the shell window as a QQuickView and forwards its events to the window procedure as window
 * messages. Close and Hide events are caught by an event filter on the view. A posted custom event
 * carries the answers-ready notice onto the GUI thread. The minimum size is asked for in device
 * pixels through wm::kGetMinMaxInfo and converted to logical pixels. The lifecycle notifier is fed
 * from the view's visibility and activation.
 */
#include "shell/window/qt_window_host.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "shell/window/lifecycle_state.h"

namespace ostrevane::shell {
namespace {

// The event type is registered once, when the program starts, so it cannot clash with another
// event type.
const QEvent::Type kAnswersReadyEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// The colour the view clears to before the app's first frame, so no white flash shows.
constexpr QRgb kStartupBackground = 0xFF0E1116;

// Mutter and other GTK-minded window managers draw a dark frame for this property; elsewhere it
// is ignored, and the title bar keeps the desktop's default.
void SetGtkThemeVariant(QWindow& window, bool dark) {
  // There is no X11 interface when Qt runs on Wayland, so the function does nothing there.
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return;
  xcb_connection_t* connection = x11->connection();
  auto intern = [connection](const char* name) {
    auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    // A failed request gives a null reply, which becomes XCB_ATOM_NONE. The reply is allocated
    // with malloc, so it is released with free.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
  };
  xcb_atom_t property = intern("_GTK_THEME_VARIANT");
  xcb_atom_t utf8 = intern("UTF8_STRING");
  if (property == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE) return;
  const char* value = dark ? "dark" : "light";
  // The value is written as 8-bit UTF8_STRING data, with its length in bytes and no terminating
  // zero.
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window.winId()), property, utf8,
                      8, static_cast<std::uint32_t>(std::strlen(value)), value);
  // The flush sends the request to the X server now, instead of waiting for the next round trip.
  xcb_flush(connection);
}

}  // namespace

QtWindowHost::QtWindowHost(toolkit::LifecycleNotifier* lifecycle, QObject* parent)
    : QObject(parent), lifecycle_(lifecycle) {
  // The timer always delivers the id from the latest SetTimer call.
  connect(&timer_, &QTimer::timeout, this, [this] { Deliver({.message = wm::kTimer, .wParam = timerId_}); });
}

QtWindowHost::~QtWindowHost() { delete view_.data(); }

// postEvent may be called from any thread. The event is handled by event() on the thread this
// object lives on.
void QtWindowHost::PostAnswersReady() { QCoreApplication::postEvent(this, new QEvent(kAnswersReadyEvent)); }

std::int64_t QtWindowHost::Deliver(const WindowMessage& message) { return procedure_ ? procedure_(message) : 0; }

bool QtWindowHost::Create(const std::string& title, int x, int y, int width, int height) {
  // Any earlier view is taken down first, so at most one view exists at a time.
  Destroy();
  view_ = new QQuickView();
  view_->setTitle(QString::fromStdString(title));
  view_->setResizeMode(QQuickView::SizeRootObjectToView);
  view_->setColor(QColor::fromRgba(kStartupBackground));
  view_->setGeometry(x, y, width, height);
  view_->installEventFilter(this);
  connect(view_, &QWindow::visibilityChanged, this, [this] { ReportLifecycle(); });
  connect(view_, &QWindow::activeChanged, this, [this] { ReportLifecycle(); });
  // A new screen may have a different pixel ratio, so the minimum size is worked out again.
  connect(view_, &QWindow::screenChanged, this, [this] { ApplyMinimumSize(); });
  ApplyMinimumSize();
  return true;
}

void QtWindowHost::Destroy() {
  if (view_ == nullptr) return;
  // The filter and the connections are removed before hiding, so the hide produces no close
  // handling or lifecycle report. deleteLater lets this run from inside one of the view's own
  // events.
  view_->removeEventFilter(this);
  view_->disconnect(this);
  view_->hide();
  view_->deleteLater();
  view_ = nullptr;
}

void QtWindowHost::Show() {
  if (view_ != nullptr) view_->show();
}

void QtWindowHost::Hide() {
  if (view_ != nullptr) view_->hide();
}

void QtWindowHost::Minimize() {
  if (view_ != nullptr) view_->showMinimized();
}

void QtWindowHost::Restore() {
  if (view_ == nullptr) return;
  view_->showNormal();
  view_->raise();
  view_->requestActivate();
}

bool QtWindowHost::IsVisible() const { return view_ != nullptr && view_->isVisible(); }

int QtWindowHost::Dpi() const {
  QScreen* screen = view_ != nullptr ? view_->screen() : QGuiApplication::primaryScreen();
  // An example: a device pixel ratio of 1.25 gives 120. With no screen available the result is 96.
  double ratio = screen != nullptr ? screen->devicePixelRatio() : 1.0;
  return static_cast<int>(std::lround(96.0 * ratio));
}

PixelSize QtWindowHost::ClientArea() const {
  if (view_ == nullptr) return {};
  double ratio = view_->devicePixelRatio();
  // The size is in device pixels, rounded down. An 800×600 view at a ratio of 1.5 gives 1200×900.
  return {static_cast<int>(view_->width() * ratio), static_cast<int>(view_->height() * ratio)};
}

void QtWindowHost::SetDarkTitleBar(bool dark) {
  dark_ = dark;
  // The property is only set on the xcb platform.
  if (view_ != nullptr && QGuiApplication::platformName() == QLatin1String("xcb")) SetGtkThemeVariant(*view_, dark);
}

void QtWindowHost::ShowOnFirstFrame(std::function<void()> show) {
  // Qt renders no frame for a window that is not shown, so the show waits only for the event loop
  // (the app's content is set by then); the clear colour covers the first frame.
  QTimer::singleShot(0, this, std::move(show));
}

void QtWindowHost::SetTimer(std::uint64_t id, std::chrono::milliseconds period) {
  // There is a single timer, so a new id replaces the old one and the interval starts again.
  timerId_ = id;
  timer_.start(period);
}

void QtWindowHost::KillTimer(std::uint64_t id) {
  // An id that is not the current one is ignored.
  if (id == timerId_) timer_.stop();
}

void QtWindowHost::PostQuit(int code) { QCoreApplication::exit(code); }

void QtWindowHost::ApplyMinimumSize() {
  if (view_ == nullptr) return;
  MinMaxInfo info;
  Deliver({.message = wm::kGetMinMaxInfo, .pointer = &info});
  // A minimum the procedure leaves at zero or below keeps Qt's current minimum.
  if (info.minTrackWidth <= 0 || info.minTrackHeight <= 0) return;
  // An example: a minimum of 600×400 device pixels at 144 dpi gives a scale of 1.5, and so a
  // logical minimum of 400×267.
  double scale = Dpi() / 96.0;
  view_->setMinimumSize(QSize(static_cast<int>(std::lround(info.minTrackWidth / scale)),
                              static_cast<int>(std::lround(info.minTrackHeight / scale))));
}

void QtWindowHost::ReportLifecycle() {
  if (view_ == nullptr || lifecycle_ == nullptr) return;
  bool minimized = view_->visibility() == QWindow::Minimized;
  lifecycle_->Report(LifecycleFor(view_->isVisible(), minimized, view_->isActive()));
}

bool QtWindowHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_ && event->type() == QEvent::Close) {
    // Closing never ends the program by itself: the window decides (tray, minimise, or the end of
    // the exit wait).
    event->ignore();
    Deliver({.message = wm::kClose});
    return true;
  }
  // A hide is reported here as well as through visibilityChanged.
  if (watched == view_ && event->type() == QEvent::Hide) ReportLifecycle();
  return QObject::eventFilter(watched, event);
}

bool QtWindowHost::event(QEvent* event) {
  if (event->type() == kAnswersReadyEvent) {
    Deliver({.message = wm::kAnswersReady});
    return true;
  }
  return QObject::event(event);
}

}  // namespace ostrevane::shell
