#pragma once

// The shell window on Qt: a QQuickView as the top-level window. It turns the view's events into
// window messages (a close request becomes wm::kClose, which the window decides), runs the
// window's timer, carries the bridge's answers-ready notification from any thread to the GUI
// thread, applies the minimum size, sets the title bar's colour where the desktop honours it, and
// feeds the lifecycle notifier from the window's visibility and activation.
//
// Ownership: the host owns the view; Destroy hides it and deletes it from the event loop (it may
// be called from inside one of the view's own events). Thread: GUI thread, except
// PostAnswersReady.

#include <QObject>
#include <QPointer>
#include <QQuickView>
#include <QTimer>

#include <functional>

#include "platform/toolkit/lifecycle.h"
#include "shell/window/window_backend.h"
#include "shell/window/window_message.h"

namespace ostrevane::shell {

using WindowProcedureFn = std::function<std::int64_t(const WindowMessage&)>;

class QtWindowHost final : public QObject, public WindowBackend {
 public:
  explicit QtWindowHost(toolkit::LifecycleNotifier* lifecycle, QObject* parent = nullptr);
  ~QtWindowHost() override;

  // Where the messages go; set once the window object exists.
  void SetProcedure(WindowProcedureFn procedure) { procedure_ = std::move(procedure); }
  QQuickView* view() const { return view_; }
  // From any thread: delivers wm::kAnswersReady on the GUI thread.
  void PostAnswersReady();

  // WindowBackend.
  bool Create(const std::string& title, int x, int y, int width, int height) override;
  void Destroy() override;
  void Show() override;
  void Hide() override;
  void Minimize() override;
  void Restore() override;
  bool IsVisible() const override;
  int Dpi() const override;
  PixelSize ClientArea() const override;
  void SetDarkTitleBar(bool dark) override;
  void ShowOnFirstFrame(std::function<void()> show) override;
  void SetTimer(std::uint64_t id, std::chrono::milliseconds period) override;
  void KillTimer(std::uint64_t id) override;
  void PostQuit(int code) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  std::int64_t Deliver(const WindowMessage& message);
  void ApplyMinimumSize();
  void ReportLifecycle();

  toolkit::LifecycleNotifier* lifecycle_;
  WindowProcedureFn procedure_;
  QPointer<QQuickView> view_;
  QTimer timer_;
  std::uint64_t timerId_ = 0;
  std::optional<bool> dark_;
};

}  // namespace ostrevane::shell
