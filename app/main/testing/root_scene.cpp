/*
 * Runs the real root view in a QQuickView for tests and pictures. The process-wide application and
 * the type registration happen once. Each RootScene then builds an AppRoot over a FakeApplication
 * and fake channels, registers the screens without a controller, and can swap in a home model
 * before Load. After Load, Find, Click and ShowsText walk the visual item tree by objectName or
 * text, and Settle spins the event loop so animations and queued replies finish.
 */
#include "app/main/testing/root_scene.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QSGRendererInterface>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QTest>
#include <QTimer>

#include "app/main/screens.h"

namespace ostrevane::app::testing {

namespace {

// A depth-first walk that visits parents before children, so "first" in Find means first in this
// tree order.
void collect(QQuickItem* from, std::vector<QQuickItem*>& out) {
  out.push_back(from);
  for (QQuickItem* child : from->childItems()) collect(child, out);
}

// Loader, Repeater and StackView items are visual children only: walk the item tree.
std::vector<QQuickItem*> allItems(const QQuickView& view) {
  std::vector<QQuickItem*> items;
  if (view.contentItem() != nullptr) collect(view.contentItem(), items);
  return items;
}

// An item counts as shown only if it is visible with opacity above zero; a faded-out item does not
// count.
bool shown(const QQuickItem* item) { return item->isVisible() && item->opacity() > 0; }

}  // namespace

QGuiApplication& EnsureGuiApp() {
  if (QCoreApplication::instance() == nullptr) {
    // The software backend has to be chosen before the application and any window exist.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // These are static because QGuiApplication keeps using argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "app_ui";
    static char* argv[] = {name, nullptr};
    // Never destroyed: the process's other statics may be gone before it would be.
    new QGuiApplication(argc, argv);
  }
  return *qGuiApp;
}

void PrepareUi(const QString& dataDirectory) {
  // Only the first call's dataDirectory takes effect; later calls return at once.
  static bool done = false;
  if (done) return;
  done = true;
  EnsureGuiApp();
  QQuickStyle::setStyle(QStringLiteral("Material"));
  RegisterUiTypes(dataDirectory);
}

RootScene::RootScene(const QString& dataDirectory, QSize size) {
  PrepareUi(dataDirectory);
  // Each new scene starts in the restoring phase, which is the start-up picture unless a setup
  // step clears the flag.
  application_.restoringValue = true;
  // The clipboard lambda reads the public `clipboard` field at paste time, so a test may set it
  // after construction, even after Load.
  root_ = std::make_unique<AppRoot>(application_, AppRootPorts{.channels = &channels_,
                                                               .clock = &AppClock::System(),
                                                               .readClipboard = [this] { return clipboard; },
                                                               .dataDirectory = dataDirectory});
  // With a null controller the home tab keeps its placeholder and the profile tab gets no update
  // controller.
  RegisterScreens(*root_, nullptr);
  view_.setResizeMode(QQuickView::SizeRootObjectToView);
  view_.resize(size);
}

RootScene::~RootScene() {
  // The source is unloaded before the home owner is released, so no QML item still holds the model
  // when it goes.
  view_.setSource(QUrl());
  view_.engine()->clearComponentCache();
  // The page that showed the home model has gone with the view.
  homeOwner_.reset();
}

void RootScene::ShowHome(std::shared_ptr<void> owner, QObject* model) {
  homeOwner_ = std::move(owner);
  // Handed to QML through an invokable: without a parent it would become the engine's to delete.
  QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
  // The factory ignores the parent it is given, so the model is neither reparented nor destroyed
  // with the page; `owner` keeps it alive.
  root_->registerScreen(QStringLiteral("home"), {QUrl(QStringLiteral("qrc:/ostrevane/home/HomeScreen.qml")),
                                                 [model](AppRoot&, QObject*) { return model; }});
}

bool RootScene::Load() {
  // Announcing first publishes the values that the setup steps wrote before the view reads them.
  application_.announce();
  // Initial properties must be set before setSource so that the root object is created with `app`
  // already bound.
  view_.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(root_.get())}});
  view_.setSource(QUrl(QStringLiteral("qrc:/ostrevane/main/OstrevaneApp.qml")));
  if (view_.status() != QQuickView::Ready || view_.rootObject() == nullptr) {
    for (const QQmlError& error : view_.errors()) qWarning("%s", qPrintable(error.toString()));
    return false;
  }
  view_.show();
  Settle();
  return true;
}

// A shown match wins. Otherwise the first match in tree order is returned, even if it is hidden:
// with a hidden "a" followed by a shown "a", the second is returned.
QQuickItem* RootScene::Find(const QString& name) const {
  QQuickItem* first = nullptr;
  for (QQuickItem* item : allItems(view_)) {
    if (item->objectName() != name) continue;
    if (shown(item)) return item;
    if (first == nullptr) first = item;
  }
  return first;
}

bool RootScene::Click(const QString& name) {
  QQuickItem* item = Find(name);
  // Find may return a hidden item, so it is checked again here; an item with zero opacity but
  // still visible can still be clicked.
  if (item == nullptr || !item->isVisible()) return false;
  // The item's centre is mapped to scene coordinates: a 100×40 item at scene position (10, 20) is
  // clicked at (60, 40).
  const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(&view_, Qt::LeftButton, {}, centre.toPoint());
  Settle();
  return true;
}

void RootScene::Settle(int ms) {
  QEventLoop loop;
  // The timer ends the loop after `ms`, and meanwhile the loop runs animations, timers and queued
  // replies.
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

bool RootScene::ShowsText(const QString& text) const {
  for (QQuickItem* item : allItems(view_)) {
    if (!shown(item)) continue;
    // Items without a `text` property give an invalid variant and are skipped; the comparison is
    // an exact string match.
    const QVariant value = item->property("text");
    if (value.isValid() && value.toString() == text) return true;
  }
  return false;
}

}  // namespace ostrevane::app::testing
