#pragma once

// Page routes over the root view's home: a stack of pages that QML mirrors in its StackView, each
// push answered when its page is closed. The back request (Escape, the mouse's back button)
// closes the top page, else goes to the home screen's own handler. GUI thread only.

#include <QObject>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <vector>

#include "app/async/task.h"

namespace ostrevane::app {

class AppNavigator : public QObject {
  Q_OBJECT
  Q_PROPERTY(int depth READ depth NOTIFY depthChanged)

 public:
  explicit AppNavigator(QObject* parent = nullptr) : QObject(parent) {}
  ~AppNavigator() override;

  // Pushes the page at `page` with its initial properties; completes when it is closed.
  // `mayLeave`, when given, is asked before a back request closes the page (a page that must not
  // be left while it saves answers false); back() itself always closes.
  Task<Done> push(QUrl page, QVariantMap properties = {}, std::function<bool()> mayLeave = {});
  // From QML: a page asks to be opened without waiting for it.
  Q_INVOKABLE void open(const QUrl& page, const QVariantMap& properties = {}) { push(page, properties); }
  // Closes the top page; false when there is none.
  Q_INVOKABLE bool back();
  int depth() const { return static_cast<int>(pages_.size()); }

  // What a back request does when no page is open: the home screen's own handler, which answers
  // whether it used the request (the client frame returns to its first tab).
  void setHomeBackHandler(std::function<bool()> handler) { homeBack_ = std::move(handler); }
  // Escape, the mouse's back button and a page's own back button: true when the request was used
  // (also when the top page refused to be left).
  Q_INVOKABLE bool handleBack();

 signals:
  void pushed(const QUrl& page, const QVariantMap& properties);
  void popped();
  void depthChanged();

 private:
  struct Page {
    Pending<Done> closed;
    std::function<bool()> mayLeave;
  };
  std::vector<Page> pages_;
  std::function<bool()> homeBack_;
};

// The client frame's state: the selected tab (0 home, 1 profile), 0 when the frame is made. A
// back request on another tab returns to the home tab; on the home tab it is passed on.
class FrameModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(int tabIndex READ tabIndex NOTIFY tabIndexChanged)

 public:
  explicit FrameModel(QObject* parent = nullptr) : QObject(parent) {}

  int tabIndex() const { return tabIndex_; }
  // The bottom navigation's tap, also on the tab already shown.
  Q_INVOKABLE void select(int index);
  Q_INVOKABLE bool handleBack();

 signals:
  void tabIndexChanged();

 private:
  int tabIndex_ = 0;
};

}  // namespace ostrevane::app
