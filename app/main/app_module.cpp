// The UI application module's entry point: the desktop shell loads this library and calls
// ostrevane_app_main on the GUI thread with its view, engine and message layer. It registers the
// fonts, assets and QML types, builds the application controller and the root view model, and
// shows the root view.
#include <QClipboard>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

#include <memory>

#include "app/client_core/runtime_registry.h"
#include "app/main/root/app_root.h"
#include "app/main/app_controller/app_controller.h"
#include "app/main/controller_port.h"
#include "app/main/root/licenses.h"
#include "app/main/screens.h"
#include "app/native_platform/native_channels.h"
#include "shell/program/app_module.h"

namespace ostrevane::app {
namespace {

ClipboardRead readSystemClipboard() {
  // Qt reports no failure of a read; an unreadable clipboard reads as empty.
  const QString text = QGuiApplication::clipboard()->text();
  return {false, text.isEmpty() ? std::nullopt : std::optional<std::string>(text.toStdString())};
}

// Everything the module makes, owned by the view and destroyed with it (children first).
class AppModule : public QObject {
 public:
  explicit AppModule(const OstrevaneAppContext& context)
      : QObject(context.view),
        dataDirectory_(QString::fromUtf8(context.dataDirectory ? context.dataDirectory : "")),
        channels_(NewMessengerChannels(*context.messenger)),
        controller_(AppControllerSetup{.channels = *channels_,
                                       .clock = AppClock::System(),
                                       .registry = registry_,
                                       .lifecycle = context.lifecycle}),
        port_(controller_),
        root_(port_, AppRootPorts{.channels = channels_.get(),
                                        .clock = &AppClock::System(),
                                        .readClipboard = readSystemClipboard,
                                        .lifecycle = context.lifecycle,
                                        .dataDirectory = dataDirectory_}) {
    licenses_.add(robotoLicense(dataDirectory_));
    RegisterScreens(root_, &controller_);
    port_.followUpdates(*root_.update());
  }

  bool Show(QQuickView& view) {
    view.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(&root_)}});
    view.setSource(QUrl(QStringLiteral("qrc:/ostrevane/main/OstrevaneApp.qml")));
    if (view.rootObject() == nullptr) return false;
    view.setTitle(QStringLiteral("Ostrevane"));
    controller_.start();
    return true;
  }

 private:
  QString dataDirectory_;
  std::unique_ptr<NativeChannels> channels_;
  ClientRuntimeRegistry registry_;
  AppController controller_;
  ControllerPort port_;
  AppRoot root_;
  LicenseRegistry licenses_;
};


}  // namespace
}  // namespace ostrevane::app

extern "C" __attribute__((visibility("default"))) bool ostrevane_app_main(const OstrevaneAppContext* context) {
  using namespace ostrevane::app;
  if (context == nullptr || context->version < kOstrevaneAppContextVersion || context->view == nullptr ||
      context->messenger == nullptr) {
    return false;
  }
  RegisterUiTypes(QString::fromUtf8(context->dataDirectory ? context->dataDirectory : ""));
  auto* module = new AppModule(*context);
  return module->Show(*context->view);
}
