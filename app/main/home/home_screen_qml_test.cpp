// The home screen's QML over a scripted native side, driven through its mouse areas offscreen.
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QFontMetricsF>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <set>

#include "app/country_flags/country_flag_items.h"
#include "app/main/home/home_items.h"
#include "app/main/home/testing/scripted_home.h"
#include "app/pastel_themes/theme_controller.h"
#include "app/power_ring/power_items.h"
#include "app/surfaces/surface_items.h"

namespace ostrevane::app {
namespace {

using namespace std::chrono_literals;

// One window, theme and scripted home per test; the application itself is built only once, by
// SetUpTestSuite, for the whole suite.
class HomeScreenQml : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Software rendering is chosen before any window exists, so the offscreen run needs no GPU.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // These are static because QGuiApplication keeps referring to argc and argv for as long as it
    // lives.
    static int argc = 1;
    static char name[] = "app_home_qml_test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: the controls style tears down badly after the static objects have gone.
    new QGuiApplication(argc, argv);
    // Registration happens after the application exists and before show loads any QML.
    RegisterPastelThemeTypes();
    RegisterSurfaceTypes();
    RegisterCountryFlagTypes();
    RegisterPowerRingTypes();
    RegisterHomeTypes();
  }

  // The view goes before the screen's model it shows.
  void TearDown() override {
    // Clearing the source destroys the QML tree first, so no binding still reads the model when
    // home is reset.
    view.setSource(QUrl());
    view.hide();
    home.reset();
  }

  // Replaces any earlier home, and starts it before the caller hands its model to show.
  testing::ScriptedHome& make(ClientLibrary library) {
    home = std::make_unique<testing::ScriptedHome>(std::move(library));
    home->start();
    return *home;
  }

  void show(testing::ScriptedHome& home) {
    // The root item tracks the view size, so a later view.resize reflows the layout.
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(520, 880);
    // Initial properties must be set before setSource, because they are applied as the root object
    // is created; the theme is the fixture member, so it outlives the QML tree.
    view.setInitialProperties({{"theme", QVariant::fromValue(&theme)}, {"model", QVariant::fromValue(home.model.get())}});
    view.setSource(QUrl(QStringLiteral("qrc:/ostrevane/home/HomeScreen.qml")));
    // Load errors are recorded as failures without stopping, so every error is reported.
    for (const QQmlError& error : view.errors()) ADD_FAILURE() << error.toString().toStdString();
    view.show();
    // A failed ASSERT here returns only from show; the calling test keeps running.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  }

  // Depth-first search over visual children only, returning the first item in pre-order with that
  // objectName, or nullptr; objects outside the item tree are found through findChild instead.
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
    // Clicks the item's centre in scene coordinates, e.g. a 40×20 item at scene (100, 200) is
    // clicked at (120, 210).
    QTest::mouseClick(&view, Qt::LeftButton, {}, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
  }

  // Every text item in the window, tooltips and other popups included (they live in the overlay).
  static void collectTexts(QQuickItem* from, std::vector<QQuickItem*>& into) {
    if (from->inherits("QQuickText") || from->inherits("QQuickTextEdit")) into.push_back(from);
    for (QQuickItem* child : from->childItems()) collectTexts(child, into);
  }

  QString textOf(const QString& name) {
    QQuickItem* item = find(name);
    // The "<missing>" marker turns an absent item into a readable EXPECT_EQ mismatch rather than a
    // null dereference.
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
  // The status is scripted before the click, so the answer that settle lets through reports the
  // connected stage.
  home.status = Json{{"stage", "connected"}, {"rxBytes", 2048}, {"txBytes", 10}, {"profileId", "profile-0"}};
  click(find("powerRing"));
  home.settle();
  EXPECT_EQ(home.channels.CallsOf("ostrevane/vpn", "connect").size(), 1u);
  EXPECT_EQ(textOf("connection-title"), QStringLiteral("Соединение\nактивно"));
  EXPECT_FALSE(find("connection-detail")->isVisible());
  // 2048 bytes are shown as 2,0 КБ with a decimal comma, while 10 bytes stay in bytes.
  EXPECT_EQ(textOf("connection-traffic"), QStringLiteral("↓ 2,0 КБ   ↑ 10 Б"));
  EXPECT_FALSE(find("connection-error-details")->isVisible());
}

// The title and the "Локации" header are the shared headers; on a narrow screen the section
// header puts its buttons under its title.
TEST_F(HomeScreenQml, TheHeadersAreTheSharedOnes) {
  testing::ScriptedHome& home = make(testing::SampleLibrary(1, 0, std::nullopt));
  show(home);
  QQuickItem* title = find(QStringLiteral("home-title"));
  QQuickItem* locations = find(QStringLiteral("locations-header"));
  ASSERT_NE(title, nullptr);
  ASSERT_NE(locations, nullptr);
  EXPECT_TRUE(QString::fromUtf8(title->metaObject()->className()).startsWith(QStringLiteral("OstrevaneHeader")));
  EXPECT_TRUE(QString::fromUtf8(locations->metaObject()->className()).startsWith(QStringLiteral("SectionHeader")));
  EXPECT_EQ(title->height(), 54);
  EXPECT_FALSE(locations->property("stacked").toBool());
  view.resize(320, 880);
  // The resize takes effect asynchronously, so the test polls for the stacked state.
  EXPECT_TRUE(QTest::qWaitFor([&] { return locations->property("stacked").toBool(); }));
  const QQuickItem* refresh = find(QStringLiteral("refresh-servers"));
  ASSERT_NE(refresh, nullptr);
  // Stacked means the refresh button sits more than 17 px below the header's top edge.
  EXPECT_GT(refresh->mapToItem(locations, QPointF(0, 0)).y(), 17);
}

TEST_F(HomeScreenQml, ErrorDetailsOpenTheSheetWithTheReport) {
  testing::ScriptedHome& home = make(testing::SampleLibrary(1, 0, std::nullopt));
  show(home);
  // The error stage arrives without any user action; the short wait lets the bindings show the
  // details button.
  home.answerStatus(Json{{"stage", "error"}, {"detail", "Сервер отклонил ключ"}});
  QTest::qWait(50);
  ASSERT_TRUE(find("connection-error-details")->isVisible());
  click(find("connection-error-details"));
  // Gives the sheet time to open before its state and contents are read.
  QTest::qWait(400);
  EXPECT_TRUE(home.model->sheet().isOpen());
  QQuickItem* report = nullptr;
  // Searching QObject children finds the report even though it is not a visual descendant of the
  // root; the last match wins.
  for (QObject* o : view.rootObject()->findChildren<QObject*>("connection-details-text")) report = qobject_cast<QQuickItem*>(o);
  ASSERT_NE(report, nullptr);
  EXPECT_TRUE(report->property("text").toString().startsWith(QStringLiteral("Сведения об этой попытке не сохранены.")));
  // Lines at 1.45 of their natural height.
  QFont font(QStringLiteral("Roboto"));
  font.setPixelSize(12);
  const int lines = report->property("lineCount").toInt();
  ASSERT_GT(lines, 0);
  // The average line height is compared with 1.4 rather than 1.45 times the natural height of 12
  // px Roboto, leaving room for rounding.
  EXPECT_GE(report->property("contentHeight").toReal() / lines, 1.4 * QFontMetricsF(font).height());
}

TEST_F(HomeScreenQml, CollapsingAGroupHidesItsRowsAndPingMeasures) {
  testing::ScriptedHome& home = make(testing::SampleLibrary(1, 2, std::nullopt));
  show(home);
  ASSERT_NE(find("subscription-card:awg2:sub"), nullptr);
  EXPECT_EQ(textOf("subscription-expiry:awg2:sub"), QStringLiteral("Срок не указан"));
  EXPECT_EQ(textOf("subscription-expiry:manual:profile-0"), QStringLiteral("Конфигурация"));
  ASSERT_NE(find("subscription-location:awg2-1"), nullptr);
  click(find("ping-button"));
  // Pinging is given up to two seconds to settle before the row is read.
  home.settle(2s);
  QTest::qWait(20);
  QQuickItem* row = find("subscription-location:awg2-1");
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(find(row, "latency-value")->property("text").toString().endsWith(QStringLiteral(" мс")));
  EXPECT_EQ(find(row, "latency-label")->property("text").toString(), QStringLiteral("Wi-Fi"));
  click(find("subscription-toggle:awg2:sub"));
  QTest::qWait(20);
  // Collapsing the subscription group removes its rows from the tree, while the manual group's row
  // stays.
  EXPECT_EQ(find("subscription-location:awg2-1"), nullptr);
  EXPECT_NE(find("subscription-location:profile-0"), nullptr);
}

// A profile name is outside text: every place that shows it, tooltips included, shows it as it is.
TEST_F(HomeScreenQml, MarkupInAProfileNameIsShownLiterally) {
  // Combines tags with an image element, so any rich-text rendering would change what is shown.
  const QString name = QStringLiteral("<b>bold</b><img src=\"x\">");
  ClientLibrary library = testing::SampleLibrary(1, 0, std::nullopt);
  library.profiles[0].name = name.toStdString();
  testing::ScriptedHome& home = make(std::move(library));
  show(home);
  const QString group = QStringLiteral("manual:profile-0");
  for (const QString& button : {QStringLiteral("subscription-toggle:"), QStringLiteral("subscription-menu:")}) {
    QQuickItem* item = find(button + group);
    ASSERT_NE(item, nullptr) << button.toStdString();
    // Two moves: the window takes the first one as the pointer's arrival.
    const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mouseMove(&view, centre - QPoint(2, 0));
    QTest::mouseMove(&view, centre);
    // The expected tooltip is the fixed prefix followed by the raw, unescaped name.
    const QString tip = (button.contains(QStringLiteral("toggle")) ? QStringLiteral("Свернуть ") : QStringLiteral("Действия ")) + name;
    std::vector<QQuickItem*> texts;
    // Tooltips appear after a delay, so the texts are gathered afresh on each poll until a visible
    // one matches.
    EXPECT_TRUE(QTest::qWaitFor([&] {
      texts.clear();
      collectTexts(view.contentItem(), texts);
      return std::any_of(texts.begin(), texts.end(), [&](QQuickItem* t) { return t->isVisible() && t->property("text") == tip; });
    })) << "no tooltip " << tip.toStdString();
  }
  std::vector<QQuickItem*> texts;
  collectTexts(view.contentItem(), texts);
  // A set of distinct texts, so the check at the end can ask whether each expected form appeared.
  std::set<QString> shown;
  for (QQuickItem* t : texts) {
    const QString text = t->property("text").toString();
    if (!text.contains(name)) continue;
    shown.insert(text);
    // Text.PlainText is 0; automatic format takes anything that looks like a tag for markup.
    const int format = t->property("textFormat").toInt();
    // Format 2 is automatic; since every text checked here contains the name's tags, it counts as
    // literal only if mightBeRichText still says no.
    const bool literal = format == 0 || (format == 2 && !Qt::mightBeRichText(text));
    EXPECT_TRUE(literal) << "shown as markup: " << text.toStdString() << " (format " << format << ")";
  }
  // The name must appear on its own and in both tooltips.
  for (const QString& expected : {name, QStringLiteral("Свернуть ") + name, QStringLiteral("Действия ") + name}) {
    EXPECT_TRUE(shown.contains(expected)) << "not shown: " << expected.toStdString();
  }
}

// The badge is 1.12 × 0.72 of its size wherever a card places it, centred in the row.
TEST_F(HomeScreenQml, FlagBadgesKeepTheirOwnShape) {
  // Each round builds a fresh home after changing the accent.
  for (int accent : {0, 15}) {  // a classic theme, and nature (the larger row flag)
    theme.setAccentTheme(accent);
    testing::ScriptedHome& home = make(testing::SampleLibrary(1, 0, std::nullopt));
    show(home);
    QQuickItem* row = find("subscription-location:profile-0");
    ASSERT_NE(row, nullptr);
    for (QQuickItem* flag : {find(row, "location-flag"), find("hero-location-flag")}) {
      ASSERT_NE(flag, nullptr);
      // Flag dimensions are derived from this size, e.g. a size of 25 gives a 28×18 badge.
      const qreal size = flag->property("size").toReal();
      EXPECT_NEAR(flag->width(), 1.12 * size, 0.01) << accent;
      EXPECT_NEAR(flag->height(), 0.72 * size, 0.01) << accent;
    }
    QQuickItem* flag = find(row, "location-flag");
    const qreal centre = flag->mapToItem(row, QPointF(0, flag->height() / 2)).y();
    // The flag's vertical centre must lie within 1 px of the row's centre.
    EXPECT_NEAR(centre, row->height() / 2, 1) << accent;
    // The view is cleared here before the next make replaces home; the fixture calls TearDown once
    // more after the test.
    TearDown();
  }
}

// Nothing but the model opens the diagnostics sheet: a drag up from the bottom edge does not.
TEST_F(HomeScreenQml, DiagnosticsSheetDoesNotOpenByADrag) {
  testing::ScriptedHome& home = make(testing::SampleLibrary(1, 0, std::nullopt));
  show(home);
  QObject* drawer = view.rootObject()->findChild<QObject*>("connection-details-drawer");
  ASSERT_NE(drawer, nullptr);
  const int x = view.width() / 2;
  // The press starts 2 px above the bottom edge; twenty 20 px moves then drag it 400 px upward.
  QPoint at(x, view.height() - 2);
  QTest::mousePress(&view, Qt::LeftButton, {}, at);
  for (int step = 0; step < 20; ++step) {
    at.ry() -= 20;
    QTest::mouseMove(&view, at);
  }
  QTest::mouseRelease(&view, Qt::LeftButton, {}, at);
  QTest::qWait(400);
  // A position of 0 and a hidden drawer show that the drag never started opening it.
  EXPECT_EQ(drawer->property("position").toReal(), 0.0);
  EXPECT_FALSE(drawer->property("visible").toBool());
  EXPECT_FALSE(home.model->sheet().isOpen());

  // Opened through the model, a tap above it still closes it.
  home.model->showDiagnostics();
  EXPECT_TRUE(QTest::qWaitFor([&] { return drawer->property("position").toReal() == 1.0; }));
  // The tap lands 10 px below the window's top, above the open sheet.
  QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(x, 10));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !drawer->property("visible").toBool(); }));
  EXPECT_FALSE(home.model->sheet().isOpen());
}

}  // namespace
}  // namespace ostrevane::app
