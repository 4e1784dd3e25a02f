#pragma once

// The real root view (OstrevaneApp.qml with every screen) in an offscreen window over a
// scriptable controller, for the interface tests and the screen pictures. GUI thread only.

#include <QQuickItem>
#include <QQuickView>
#include <QString>

#include <memory>

#include "app/async/clock.h"
#include "app/main/root/app_root.h"
#include "app/native_platform/testing/fake_native_channels.h"
#include "app/main/root/testing/fake_application.h"

class QGuiApplication;

namespace ostrevane::app::testing {


// The process's QGuiApplication (software rendering), made on first use.
QGuiApplication& EnsureGuiApp();

// Registers fonts, images and QML types once per process; `dataDirectory` holds "assets".
void PrepareUi(const QString& dataDirectory);

class RootScene {
 public:
  RootScene(const QString& dataDirectory, QSize size);
  ~RootScene();

  FakeApplication& application() { return application_; }
  FakeNativeChannels& channels() { return channels_; }
  AppRoot& root() { return *root_; }
  QQuickView& view() { return view_; }
  // What the paste button reads.
  ClipboardRead clipboard;

  // Before Load: the home tab shows the home screen with `model` (kept alive by `owner` until
  // the scene has gone) instead of its placeholder.
  void ShowHome(std::shared_ptr<void> owner, QObject* model);

  // Loads the root view; false (with the QML errors printed) when it does not load.
  bool Load();
  // The first item with this objectName, or null.
  QQuickItem* Find(const QString& name) const;
  // Clicks the centre of the named item; false when it is not there or not visible.
  bool Click(const QString& name);
  // Runs the event loop for `ms`, letting animations end.
  static void Settle(int ms = 50);
  // A visible item whose `text` is `text`.
  bool ShowsText(const QString& text) const;

 private:
  FakeNativeChannels channels_;
  FakeApplication application_;
  std::unique_ptr<AppRoot> root_;
  std::shared_ptr<void> homeOwner_;
  QQuickView view_;
};

}  // namespace ostrevane::app::testing
