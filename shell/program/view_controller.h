#pragma once

// The engine and view that show the app module: the main window's QQuickView and its engine,
// the channels' message layer, and the loaded module. "No engine or no view" (the window then
// fails to be created) means the module could not be loaded, its entry point refused, or the view
// has no root object.
//
// Thread: GUI thread. The view belongs to the window host and outlives this object.

#include <QQuickView>

#include <memory>
#include <string>

#include "platform/toolkit/lifecycle.h"
#include "platform/toolkit/messenger.h"
#include "shell/window/window_backend.h"

namespace ostrevane::shell {

class QtViewController final : public ViewController {
 public:
  QtViewController(QQuickView& view, std::string dataDirectory, toolkit::LifecycleNotifier* lifecycle);
  ~QtViewController() override;

  toolkit::Messenger* messenger() override { return ready_ ? messenger_.get() : nullptr; }

 private:
  bool Load();

  QQuickView& view_;
  std::string dataDirectory_;
  toolkit::LifecycleNotifier* lifecycle_;
  std::unique_ptr<toolkit::Messenger> messenger_;
  bool ready_ = false;
};

}  // namespace ostrevane::shell
