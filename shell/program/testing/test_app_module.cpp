// A stand-in for the app module in the program's tests. It shows a plain coloured page with the
// last code it received, reads the launch code once through consumeInitial, listens for later
// codes, and writes what it sees, one line each, to the file named by OSTREVANE_TEST_APP_LOG:
//   initial:<code>|initial:none, event:<code>, lifecycle:<resumed|inactive|hidden>,
//   closed:minimized=<0|1>,visible=<0|1> (after it asked the window to close, when
//   OSTREVANE_TEST_APP_CLOSE_ON_EVENT is set), grab:<#rrggbb at the centre> (first frame).
#include <QFile>
#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickView>
#include <QTimer>

#include <cstdlib>
#include <memory>

#include "platform/toolkit/lifecycle.h"
#include "platform/toolkit/messenger.h"
#include "shell/program/app_module.h"

namespace {

using namespace ostrevane;

class TestApp : public QObject {
 public:
  explicit TestApp(const OstrevaneAppContext& context)
      : QObject(context.view), view_(context.view), messenger_(context.messenger) {
    if (const char* path = std::getenv("OSTREVANE_TEST_APP_LOG")) log_.setFileName(QString::fromUtf8(path));
    log_.open(QIODevice::Append | QIODevice::Text);
    closeOnEvent_ = std::getenv("OSTREVANE_TEST_APP_CLOSE_ON_EVENT") != nullptr;
    QObject::connect(context.lifecycle, &toolkit::LifecycleNotifier::stateChanged, this,
                     [this](toolkit::LifecycleState state) { Log("lifecycle:" + Name(state)); });
    QObject::connect(view_, &QQuickWindow::frameSwapped, this, [this] { Grab(); }, Qt::QueuedConnection);
  }

  void Start() {
    messenger_->InvokeMethod("ostrevane/links", "consumeInitial", {}, this, [this](toolkit::MethodOutcome outcome) {
      const std::string* code = outcome.value.AsString();
      Log("initial:" + (code != nullptr ? *code : std::string("none")));
    });
    subscription_ = messenger_->Listen("ostrevane/links/events", {}, this, [this](toolkit::EventOutcome outcome) {
      const std::string* code = outcome.value.AsString();
      if (code == nullptr) return;
      Log("event:" + *code);
      if (closeOnEvent_) CloseAndReport();
    });
  }

 private:
  static std::string Name(toolkit::LifecycleState state) {
    switch (state) {
      case toolkit::LifecycleState::kResumed: return "resumed";
      case toolkit::LifecycleState::kInactive: return "inactive";
      case toolkit::LifecycleState::kHidden: return "hidden";
    }
    return "?";
  }

  void CloseAndReport() {
    view_->close();
    QTimer::singleShot(0, this, [this] {
      bool minimized = (view_->windowStates() & Qt::WindowMinimized) != 0;
      Log("closed:minimized=" + std::to_string(minimized) + ",visible=" + std::to_string(view_->isVisible()));
    });
  }

  void Grab() {
    if (grabbed_) return;
    grabbed_ = true;
    QImage image = view_->grabWindow();
    if (image.isNull()) return Log("grab:none");
    QColor centre = image.pixelColor(image.width() / 2, image.height() / 4);
    Log("grab:" + centre.name().toStdString());
  }

  void Log(const std::string& line) {
    log_.write((line + "\n").c_str());
    log_.flush();
  }

  QQuickView* view_;
  toolkit::Messenger* messenger_;
  std::unique_ptr<toolkit::EventSubscription> subscription_;
  QFile log_;
  bool closeOnEvent_ = false;
  bool grabbed_ = false;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) bool ostrevane_app_main(const OstrevaneAppContext* context) {
  if (context == nullptr || context->version < kOstrevaneAppContextVersion || context->view == nullptr) return false;
  auto* app = new TestApp(*context);
  context->view->setSource(QUrl(QStringLiteral("qrc:/ostrevane_test_app/Main.qml")));
  if (context->view->rootObject() == nullptr) return false;
  app->Start();
  return true;
}
