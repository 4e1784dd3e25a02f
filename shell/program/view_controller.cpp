#include "shell/program/view_controller.h"

#include <dlfcn.h>

#include <QLibraryInfo>
#include <QQmlEngine>

#include "shell/program/app_module.h"

namespace ostrevane::shell {

QtViewController::QtViewController(QQuickView& view, std::string dataDirectory, toolkit::LifecycleNotifier* lifecycle)
    : view_(view),
      dataDirectory_(std::move(dataDirectory)),
      lifecycle_(lifecycle),
      messenger_(std::make_unique<toolkit::Messenger>()) {
  ready_ = Load();
}

QtViewController::~QtViewController() = default;

bool QtViewController::Load() {
  if (dataDirectory_.empty()) return false;
  // Imports and plugins come only from our data folder and Qt's own, never the current folder.
  QQmlEngine* engine = view_.engine();
  engine->setImportPathList({QString::fromStdString(dataDirectory_ + "/qml"),
                             QLibraryInfo::path(QLibraryInfo::QmlImportsPath)});
  // "." is the folder of the module's qmldir (a plugin sits beside it, as Qt's own style plugins
  // do), not the current folder; without it no QML plugin of Qt's import folder can load.
  engine->setPluginPathList({QStringLiteral("."), QLibraryInfo::path(QLibraryInfo::PluginsPath)});

  std::string path = dataDirectory_ + "/" + kAppModuleFileName;
  // Never closed: the module's types stay registered with Qt for the process's life.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return false;
  auto entry = reinterpret_cast<OstrevaneAppMain>(::dlsym(module, kOstrevaneAppEntryPoint));
  if (entry == nullptr) return false;
  OstrevaneAppContext context{kOstrevaneAppContextVersion, engine, &view_, messenger_.get(), lifecycle_,
                              dataDirectory_.c_str()};
  if (!entry(&context)) return false;
  return view_.status() != QQuickView::Error && view_.rootObject() != nullptr;
}

}  // namespace ostrevane::shell
