// The QML compositions driven through their mouse areas in an offscreen window.
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "app/country_flags/country_flag_items.h"
#include "app/pastel_themes/theme_controller.h"
#include "app/power_ring/power_items.h"
#include "app/power_ring/power_ring_controller.h"
#include "app/surfaces/surface_items.h"

namespace ostrevane::app {
namespace {

// Each test gets its own fixture, and so a fresh temporary folder and view, while the application
// object is made once for the whole suite.
class QmlScene : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Selects the software renderer before the application and any window exist, as Qt requires
    // for the choice to take effect.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // Static because QGuiApplication keeps the argc and argv it was given for as long as it lives.
    static int argc = 1;
    static char name[] = "app_gallery_qml_test";
    static char* argv[] = {name, nullptr};
    app_ = new QGuiApplication(argc, argv);
    RegisterPastelThemeTypes();
    RegisterSurfaceTypes();
    RegisterCountryFlagTypes();
    RegisterPowerRingTypes();
  }

  // Shows `body` (QML items) under a root with a ThemeController `controller`.
  QQuickItem* show(const QString& imports, const QString& body) {
    // Writes the scene into the fixture's temporary folder, then loads it. QML errors fail the
    // test, but the view is still shown and its root returned, which is null when nothing loaded.
    QFile file(dir_.filePath("Scene.qml"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(("import QtQuick\nimport Ostrevane.Ui 1.0\n" + imports +
                "\nItem { width: 540; height: 700\n property ThemeController controller: ThemeController {}\n" + body + "\n}\n")
                   .toUtf8());
    file.close();
    view_.setSource(QUrl::fromLocalFile(file.fileName()));
    for (const QQmlError& error : view_.errors()) ADD_FAILURE() << error.toString().toStdString();
    view_.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&view_));
    return view_.rootObject();
  }

  // Repeater delegates are visual children only, so search the item tree, not the object tree.
  static QQuickItem* findItem(QQuickItem* from, const QString& name) {
    if (from->objectName() == name) return from;
    for (QQuickItem* child : from->childItems()) {
      if (QQuickItem* found = findItem(child, name)) return found;
    }
    return nullptr;
  }

  // For this view, scene coordinates equal window coordinates, which is what the QTest mouse calls
  // take.
  QPoint centreOf(QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  }

  static inline QGuiApplication* app_ = nullptr;
  QTemporaryDir dir_;
  QQuickView view_;
};

TEST_F(QmlScene, ReleasingAfterTheStageTurnedBusyClearsThePress) {
  QQuickItem* root = show("import \"qrc:/ostrevane/power_ring\"",
                          "property int taps: 0\n"
                          "PowerRing { objectName: \"ring\"; theme: controller; size: 180; stage: 5; onTapped: parent.taps++ }");
  ASSERT_NE(root, nullptr);
  auto* ring = root->findChild<QQuickItem*>("ring");
  ASSERT_NE(ring, nullptr);
  auto* controller = ring->findChild<PowerRingController*>();
  ASSERT_NE(controller, nullptr);
  const QPoint centre = centreOf(ring);

  // Stage 5 accepts taps, so a full click counts one.
  QTest::mouseClick(&view_, Qt::LeftButton, {}, centre);
  EXPECT_EQ(root->property("taps").toInt(), 1);

  QTest::mousePress(&view_, Qt::LeftButton, {}, centre);
  EXPECT_TRUE(controller->pressed());
  ring->setProperty("stage", 6);  // disconnecting, with busy taps refused
  // Releasing after the stage turned busy must neither count a tap nor leave the press shown.
  QTest::mouseRelease(&view_, Qt::LeftButton, {}, centre);
  EXPECT_FALSE(controller->pressed());
  EXPECT_EQ(root->property("taps").toInt(), 1);

  QTest::mousePress(&view_, Qt::LeftButton, {}, centre);  // busy: no press shown
  EXPECT_FALSE(controller->pressed());
  QTest::mouseRelease(&view_, Qt::LeftButton, {}, centre);
}

TEST_F(QmlScene, TappingAChipReportsItsThemeEvenWhenSelected) {
  QQuickItem* root = show("import \"qrc:/ostrevane/themes\"",
                          "property var picks: []\n"
                          "AccentThemePanel { objectName: \"panel\"; controller: parent.controller; width: 508; x: 16; y: 16\n"
                          "  onChanged: (theme) => { parent.picks = parent.picks.concat([theme]) } }");
  ASSERT_NE(root, nullptr);
  // Chips are found by their theme index. The controller starts on theme 0, so chip 0 is the
  // selected one.
  auto* sakura = findItem(root, "accentThemeChip-9");
  auto* current = findItem(root, "accentThemeChip-0");
  ASSERT_NE(sakura, nullptr);
  ASSERT_NE(current, nullptr);
  EXPECT_TRUE(current->property("selected").toBool());
  QTest::mouseClick(&view_, Qt::LeftButton, {}, centreOf(sakura));
  // A second tap on chip 0, already selected, must still be reported, giving the picks [9, 0].
  QTest::mouseClick(&view_, Qt::LeftButton, {}, centreOf(current));
  const QVariantList picks = root->property("picks").toList();
  ASSERT_EQ(picks.size(), 2);
  EXPECT_EQ(picks[0].toInt(), 9);
  EXPECT_EQ(picks[1].toInt(), 0);
}

}  // namespace
}  // namespace ostrevane::app
