// The home screen's QML over a scripted native side, driven through its mouse areas offscreen.
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <gtest/gtest.h>

#include "app/country_flags/country_flag_items.h"
#include "app/main/home/home_items.h"
#include "app/main/home/testing/scripted_home.h"
#include "app/pastel_themes/theme_controller.h"
#include "app/power_ring/power_items.h"
#include "app/surfaces/surface_items.h"

namespace ostrevane::app {
namespace {

using namespace std::chrono_literals;

class HomeScreenQml : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    static int argc = 1;
    static char name[] = "app_home_qml_test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: the controls style tears down badly after the static objects have gone.
    new QGuiApplication(argc, argv);
    RegisterPastelThemeTypes();
    RegisterSurfaceTypes();
    RegisterCountryFlagTypes();
    RegisterPowerRingTypes();
    RegisterHomeTypes();
  }

  // The view goes before the screen's model it shows.
  void TearDown() override {
    view.setSource(QUrl());
    view.hide();
    home.reset();
  }

  testing::ScriptedHome& make(ClientLibrary library) {
    home = std::make_unique<testing::ScriptedHome>(std::move(library));
    home->start();
    return *home;
  }

  void show(testing::ScriptedHome& home) {
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(520, 880);
    view.setInitialProperties({{"theme", QVariant::fromValue(&theme)}, {"model", QVariant::fromValue(home.model.get())}});
    view.setSource(QUrl(QStringLiteral("qrc:/ostrevane/home/HomeScreen.qml")));
    for (const QQmlError& error : view.errors()) ADD_FAILURE() << error.toString().toStdString();
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  }

  static QQuickItem* find(QQuickItem* from, const QString& name) {
    if (from->objectName() == name) return from;
    for (QQuickItem* child : from->childItems()) {
      if (QQuickItem* found = find(child, name)) return found;
    }
    return nullptr;
  }
  QQuickItem* find(const QString& name) { return find(view.contentItem(), name); }

  void click(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(&view, Qt::LeftButton, {}, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
  }

  QString textOf(const QString& name) {
    QQuickItem* item = find(name);
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
  }

  ThemeController theme;
  std::unique_ptr<testing::ScriptedHome> home;
  QQuickView view;
};

TEST_F(HomeScreenQml, RingConnectsAndTheCardFollowsTheStage) {
  testing::ScriptedHome& home = make(testing::SampleLibrary(2, 0, std::nullopt));
  show(home);
  EXPECT_EQ(textOf("connection-title"), QStringLiteral("Отключено"));
  EXPECT_EQ(textOf("connection-detail"), QStringLiteral("Нажмите кнопку, чтобы включить."));
  home.status = Json{{"stage", "connected"}, {"rxBytes", 2048}, {"txBytes", 10}, {"profileId", "profile-0"}};
  click(find("powerRing"));
  home.settle();
  EXPECT_EQ(home.channels.CallsOf("ostrevane/vpn", "connect").size(), 1u);
  EXPECT_EQ(textOf("connection-title"), QStringLiteral("Соединение\nактивно"));
  EXPECT_FALSE(find("connection-detail")->isVisible());
  EXPECT_EQ(textOf("connection-traffic"), QStringLiteral("↓ 2,0 КБ   ↑ 10 Б"));
  EXPECT_FALSE(find("connection-error-details")->isVisible());
}

TEST_F(HomeScreenQml, ErrorDetailsOpenTheSheetWithTheReport) {
  testing::ScriptedHome& home = make(testing::SampleLibrary(1, 0, std::nullopt));
  show(home);
  home.answerStatus(Json{{"stage", "error"}, {"detail", "Сервер отклонил ключ"}});
  QTest::qWait(50);
  ASSERT_TRUE(find("connection-error-details")->isVisible());
  click(find("connection-error-details"));
  QTest::qWait(400);
  EXPECT_TRUE(home.model->sheet().isOpen());
  QQuickItem* report = nullptr;
  for (QObject* o : view.rootObject()->findChildren<QObject*>("connection-details-text")) report = qobject_cast<QQuickItem*>(o);
  ASSERT_NE(report, nullptr);
  EXPECT_TRUE(report->property("text").toString().startsWith(QStringLiteral("Сведения об этой попытке не сохранены.")));
}

TEST_F(HomeScreenQml, CollapsingAGroupHidesItsRowsAndPingMeasures) {
  testing::ScriptedHome& home = make(testing::SampleLibrary(1, 2, std::nullopt));
  show(home);
  ASSERT_NE(find("subscription-card:awg2:sub"), nullptr);
  EXPECT_EQ(textOf("subscription-expiry:awg2:sub"), QStringLiteral("Срок не указан"));
  EXPECT_EQ(textOf("subscription-expiry:manual:profile-0"), QStringLiteral("Конфигурация"));
  ASSERT_NE(find("subscription-location:awg2-1"), nullptr);
  click(find("ping-button"));
  home.settle(2s);
  QTest::qWait(20);
  QQuickItem* row = find("subscription-location:awg2-1");
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(find(row, "latency-value")->property("text").toString().endsWith(QStringLiteral(" мс")));
  EXPECT_EQ(find(row, "latency-label")->property("text").toString(), QStringLiteral("Wi-Fi"));
  click(find("subscription-toggle:awg2:sub"));
  QTest::qWait(20);
  EXPECT_EQ(find("subscription-location:awg2-1"), nullptr);
  EXPECT_NE(find("subscription-location:profile-0"), nullptr);
}

}  // namespace
}  // namespace ostrevane::app
