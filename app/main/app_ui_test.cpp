// The real root view and its screens, offscreen, over a scriptable controller: what the user sees
// and what the clicks do, found by objectName.
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "app/main/testing/client_scenes.h"
#include "app/main/testing/root_scene.h"

namespace ostrevane::app {
namespace {

using testing::RootScene;

const std::string kConfig =
    "[Interface]\nPrivateKey = BxQhLjtIVWJvfImWo7C9ytfk8f4LGCUyP0xZZnOAjZo=\nAddress = 10.0.0.2/32\n"
    "[Peer]\nPublicKey = DhsoNUJPXGl2g5CdqrfE0d7r+AUSHyw5RlNgbXqHlKE=\nAllowedIPs = 0.0.0.0/0\n"
    "Endpoint = 198.51.100.1:51820\n";

QString dataDirectory() {
  testing::EnsureGuiApp();
  return QStringLiteral(OSTREVANE_DATA_DIR);
}

// Whether an item of that name is on screen (a page kept after it was closed would be).
bool Shown(const RootScene& scene, const char* name) {
  const QQuickItem* item = scene.Find(QString::fromUtf8(name));
  return item != nullptr && item->isVisible() && item->opacity() > 0;
}

AwgClientProfile profile(std::string name) {
  return AwgClientProfile{.id = "profile-1", .name = std::move(name), .protocol = "awg", .settingsPayload = "{}"};
}

TEST(AppUi, TheFrameIsAtMost640WideAndCentred) {
  for (const auto& [window, frame, left] : {std::tuple{500, 500.0, 0.0}, std::tuple{1200, 640.0, 280.0}}) {
    RootScene scene(dataDirectory(), QSize(window, 800));
    ASSERT_TRUE(scene.Load());
    QQuickItem* box = scene.Find("windows-phone-frame");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->width(), frame);
    EXPECT_EQ(box->mapToScene(QPointF(0, 0)).x(), left);
    EXPECT_EQ(box->height(), 800);
  }
}

TEST(AppUi, StartupThenImportThenAPastedProfileOpensTheFrame) {
  RootScene scene(dataDirectory(), QSize(520, 800));
  ASSERT_TRUE(scene.Load());
  EXPECT_NE(scene.Find("startup-screen"), nullptr);
  scene.application().restoringValue = false;
  scene.application().announce();
  RootScene::Settle();
  ASSERT_NE(scene.Find("import-screen"), nullptr);
  EXPECT_TRUE(scene.ShowsText("Добавить подписку"));

  // An empty clipboard: the error line, and the button offers to try again.
  ASSERT_TRUE(scene.Click("import-paste-button"));
  EXPECT_TRUE(scene.ShowsText("В буфере обмена нет конфигурации"));
  EXPECT_TRUE(scene.ShowsText("Повторить"));

  scene.clipboard = {false, kConfig};
  ASSERT_TRUE(scene.Click("import-paste-button"));
  RootScene::Settle(100);
  ASSERT_EQ(scene.application().imports.size(), 1u);
  EXPECT_EQ(scene.root().mode().toStdString(), "client");
  EXPECT_NE(scene.Find("ostrevane-shell"), nullptr);
  EXPECT_EQ(scene.Find("import-screen"), nullptr);
}

TEST(AppUi, BackFromTheProfileTabAndAnImportPageThatClosesItself) {
  RootScene scene(dataDirectory(), QSize(520, 800));
  scene.application().restoringValue = false;
  scene.application().libraryValue.profiles.push_back(profile("Германия - Берлин"));
  ASSERT_TRUE(scene.Load());
  EXPECT_TRUE(scene.ShowsText("Германия - Берлин"));
  ASSERT_TRUE(scene.Click("nav-profile"));
  EXPECT_EQ(scene.root().frame()->tabIndex(), 1);
  // Escape on the profile tab shows the home tab.
  QTest::keyClick(&scene.view(), Qt::Key_Escape);
  RootScene::Settle();
  EXPECT_EQ(scene.root().frame()->tabIndex(), 0);
  // The mouse's back button on the home tab does nothing.
  QTest::mouseClick(&scene.view(), Qt::BackButton, {}, QPoint(260, 300));
  RootScene::Settle();
  EXPECT_EQ(scene.root().frame()->tabIndex(), 0);

  ASSERT_TRUE(scene.Click("nav-profile"));
  ASSERT_TRUE(scene.Click("profile-add-configuration"));
  RootScene::Settle(500);
  EXPECT_EQ(scene.root().navigator()->depth(), 1);
  EXPECT_NE(scene.Find("back-button"), nullptr);
  scene.clipboard = {false, kConfig};
  ASSERT_TRUE(scene.Click("import-paste-button"));
  RootScene::Settle(500);
  EXPECT_EQ(scene.application().imports.size(), 1u);
  EXPECT_EQ(scene.root().navigator()->depth(), 0);
  EXPECT_FALSE(Shown(scene, "import-screen"));
  EXPECT_EQ(scene.root().frame()->tabIndex(), 1);
}

TEST(AppUi, SnackBarsAndTheUpdateCardShowOverTheScreens) {
  RootScene scene(dataDirectory(), QSize(520, 800));
  scene.application().restoringValue = false;
  scene.application().libraryValue.profiles.push_back(profile("Берлин"));
  ASSERT_TRUE(scene.Load());
  scene.application().say(QStringLiteral("Профиль добавлен"), false);
  RootScene::Settle(300);
  EXPECT_TRUE(scene.ShowsText("Профиль добавлен"));
  scene.root().update()->setState({UpdateStage::downloading, UpdateOfferInfo{"1.2.0"}, 0.4, std::nullopt, false});
  RootScene::Settle(400);
  EXPECT_TRUE(scene.ShowsText("40%"));
  QQuickItem* card = scene.Find("compact-update-card");
  ASSERT_NE(card, nullptr);
  // In the client frame the card sits 87 above the bottom.
  EXPECT_DOUBLE_EQ(card->mapToScene(QPointF(0, card->height())).y(), 800 - 87);
  EXPECT_EQ(scene.Find("update-dismiss")->isVisible(), false);
}

// The named item's bounds in the window, empty when it is not on screen.
QRect Bounds(const RootScene& scene, const char* name) {
  const QQuickItem* item = scene.Find(QString::fromUtf8(name));
  if (item == nullptr || !Shown(scene, name)) return {};
  return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
}

// Equal pictures, but for the few levels of a colour channel by which the edges of a painted icon
// differ between two drawings in one process (a snack bar over a picture changes far more).
bool Alike(const QImage& a, const QImage& b) {
  if (a.size() != b.size() || a.isNull()) return false;
  const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
  for (int row = 0; row < x.height(); ++row) {
    for (int column = 0; column < x.width(); ++column) {
      const QRgb p = x.pixel(column, row), q = y.pixel(column, row);
      const int most = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                 std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
      if (most > 16) return false;
    }
  }
  return true;
}

void OfferUpdate(RootScene& scene) {
  scene.root().update()->setState({UpdateStage::available, UpdateOfferInfo{"1.2.0"}, 0, std::nullopt, false});
}

void Say(RootScene& scene) { scene.application().say(QStringLiteral("Профиль добавлен"), false); }

// The home screen with the renewal notice and its one group folded, so nothing of the list lies
// under the navigation.
void RenewingHome(RootScene& scene) { testing::ShowRenewingHome(scene, 0, 1, /*folded=*/true); }

// The sizes between whole pixels (a QML pixel size is a whole number) are given in points at the
// density Qt turns points into pixels at, and follow it when it changes while the program runs
// (another primary screen, a new scale).
TEST(AppUi, TextsBetweenWholePixelsKeepTheirSize) {
  RootScene scene(dataDirectory(), QSize(520, 880));
  testing::ShowClientFrame(scene);
  ASSERT_TRUE(scene.Load());
  OfferUpdate(scene);
  RootScene::Settle(400);
  QQuickItem* home = scene.Find("header-title");
  ASSERT_NE(home, nullptr);
  ASSERT_TRUE(scene.Click("nav-profile"));
  ASSERT_TRUE(scene.Click("profile-settings"));
  Say(scene);
  RootScene::Settle(400);
  const std::pair<const QQuickItem*, double> texts[] = {
      {scene.Find("app-notification-text"), 12.5}, {scene.Find("update-title"), 12.5},
      {scene.Find("update-action-label"), 11.5},   {home, 24.5},
      {scene.Find("settings-header-title"), 24.5},
  };
  for (double dpi : {std::round(QGuiApplication::primaryScreen()->logicalDotsPerInchY()), 144.0, 120.0}) {
    scene.root().theme()->setLogicalDotsPerInch(dpi);
    for (const auto& [text, pixels] : texts) {
      ASSERT_NE(text, nullptr) << pixels;
      const QFont font = text->property("font").value<QFont>();
      EXPECT_EQ(font.pixelSize(), -1) << text->objectName().toStdString();
      EXPECT_DOUBLE_EQ(font.pointSizeF() * dpi / 72, pixels) << text->objectName().toStdString() << " at " << dpi;
    }
  }
}

// The update card stands above the navigation bar also after the settings' chooser changes the
// bar's layout: from a classic or a satin theme to a reference-layout one and back.
TEST(AppUi, AThemeChosenInTheSettingsKeepsTheUpdateCardAboveTheNavigation) {
  for (const auto& [from, to] : {std::pair{AppAccentTheme::ostrevane, AppAccentTheme::paperSketch},
                                 std::pair{AppAccentTheme::roseSatin, AppAccentTheme::lavenderCloud},
                                 std::pair{AppAccentTheme::saddleLeather, AppAccentTheme::aurora}}) {
    SCOPED_TRACE(std::string(AccentThemeName(from)) + " to " + std::string(AccentThemeName(to)));
    RootScene scene(dataDirectory(), QSize(520, 1000));
    scene.application().themeValue = from;
    testing::ShowClientFrame(scene);
    ASSERT_TRUE(scene.Load());
    OfferUpdate(scene);
    ASSERT_TRUE(scene.Click("nav-profile"));
    ASSERT_TRUE(scene.Click("profile-settings"));
    RootScene::Settle(400);
    ASSERT_TRUE(scene.Click(("accentThemeChip-" + std::to_string(static_cast<int>(to))).c_str()));
    ASSERT_EQ(scene.root().theme()->accentTheme(), static_cast<int>(to));
    ASSERT_TRUE(scene.Click("back-button"));
    ASSERT_TRUE(scene.Click("nav-home"));
    scene.root().themeData()->finishAnimation();
    RootScene::Settle(500);
    const QRect card = Bounds(scene, "compact-update-card");
    const QRect bar = Bounds(scene, "bottom-nav");
    ASSERT_FALSE(card.isEmpty());
    ASSERT_FALSE(bar.isEmpty());
    EXPECT_LT(card.bottom(), bar.top()) << "the card at " << card.y() << ".." << card.bottom() << ", the bar at "
                                        << bar.y() << ".." << bar.bottom();
    const bool reference = to != AppAccentTheme::aurora;
    EXPECT_EQ(1000 - (card.bottom() + 1), reference ? 80 + 29 + 8 : 72 + 7 + 8);
  }
}

// A snack bar over each bottom layout: the client frame's bar in a classic, a mesh, the one
// tactile theme without the reference layout and one with it, with the update card and with the
// renewal notice, a page over the frame, and the import screen without a bar. It never covers
// any of them.
TEST(AppUi, SnackBarsStayClearOfTheNavigationTheUpdateCardAndTheNotice) {
  struct Case {
    const char* name;
    std::function<void(RootScene&)> before;
    bool update;
    std::vector<const char*> clear;  // what is on screen and must stay uncovered
    bool page = false;               // the import page pushed over the frame
  };
  const std::vector<Case> cases = {
      {"frame", testing::ShowClientFrame, false, {"bottom-nav"}},
      {"frame with the card", testing::ShowClientFrame, true, {"bottom-nav", "compact-update-card"}},
      {"home with the notice", RenewingHome, false, {"bottom-nav", "subscription-renewal-notice"}},
      {"home with the notice and the card", RenewingHome, true,
       {"bottom-nav", "subscription-renewal-notice", "compact-update-card"}},
      {"import screen with the card", [](RootScene& s) { s.application().restoringValue = false; }, true,
       {"compact-update-card"}},
      {"page over the frame with the card", testing::ShowClientFrame, true, {"compact-update-card"}, true},
  };
  for (AppAccentTheme theme : {AppAccentTheme::ostrevane, AppAccentTheme::aurora, AppAccentTheme::roseSatin,
                               AppAccentTheme::paperSketch}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(AccentThemeName(theme)) + ": " + c.name);
      RootScene scene(dataDirectory(), QSize(520, 820));
      scene.application().themeValue = theme;
      c.before(scene);
      ASSERT_TRUE(scene.Load());
      scene.root().themeData()->finishAnimation();
      if (c.page) {
        scene.root().openImporter();
        RootScene::Settle(500);
      }
      if (c.update) OfferUpdate(scene);
      scene.application().say(QStringLiteral("Не удалось сохранить профиль. Попробуйте ещё раз."), true);
      RootScene::Settle(400);
      const QRect snack = Bounds(scene, "app-notification");
      ASSERT_FALSE(snack.isEmpty());
      for (const char* other : c.clear) {
        const QRect covered = Bounds(scene, other);
        ASSERT_FALSE(covered.isEmpty()) << other;
        EXPECT_FALSE(snack.intersects(covered)) << other << " at " << covered.y() << ".." << covered.bottom()
                                                << ", the snack bar at " << snack.y() << ".." << snack.bottom();
        EXPECT_LT(snack.bottom(), covered.top()) << other;
      }
    }
  }
}

// The navigation bar under a snack bar is drawn exactly as without it, in every kind of theme: on
// the bare frame (the client home's picture), above the update card and above the renewal notice.
TEST(AppUi, ASnackBarLeavesTheNavigationBarUntouched) {
  struct Scene {
    std::function<void(RootScene&)> before;
    std::function<void(RootScene&)> after;
  };
  auto nothing = [](RootScene&) {};
  const std::pair<Scene, Scene> pairs[] = {
      {{testing::ShowClientFrame, nothing}, {testing::ShowClientFrame, Say}},
      {{testing::ShowClientFrame, OfferUpdate}, {testing::ShowClientFrame, [](RootScene& s) { OfferUpdate(s), Say(s); }}},
      {{RenewingHome, nothing}, {RenewingHome, Say}},
  };
  for (AppAccentTheme theme : {AppAccentTheme::ostrevane, AppAccentTheme::amber, AppAccentTheme::lavenderCloud,
                               AppAccentTheme::roseSatin}) {
    SCOPED_TRACE(AccentThemeName(theme));
    auto navigation = [&](const Scene& c) {
      RootScene scene(dataDirectory(), QSize(520, 820));
      scene.application().themeValue = theme;
      c.before(scene);
      if (!scene.Load()) return QImage();
      scene.root().themeData()->finishAnimation();
      c.after(scene);
      RootScene::Settle(400);
      const QRect bar = Bounds(scene, "bottom-nav");
      return bar.isEmpty() ? QImage() : scene.view().grabWindow().copy(bar);
    };
    for (std::size_t i = 0; i < std::size(pairs); ++i) {
      const QImage expected = navigation(pairs[i].first);
      ASSERT_FALSE(expected.isNull());
      EXPECT_TRUE(Alike(navigation(pairs[i].second), expected)) << "scene " << i;
    }
  }
}

TEST(AppUi, TheProfileTabLeadsToTheThemesAndTheSiteRoutingEditor) {
  RootScene scene(dataDirectory(), QSize(520, 880));
  scene.application().restoringValue = false;
  scene.application().libraryValue.profiles.push_back(profile("Берлин"));
  const char* channel = "ostrevane/site_routing";
  scene.channels().Reply(channel, "getSettings",
                         ChannelReply::Success(Json{{"enabled", false}, {"bypassRussianDomains", true},
                                                    {"excludedDomains", Json::array()}, {"isSupported", true}}));
  scene.channels().Reply(channel, "normalizeDomain", ChannelReply::Success(Json{{"ascii", "example.org"}, {"display", "example.org"}}));
  Pending<ChannelReply> save;
  scene.channels().On(channel, "saveSettings", [save](const Json&) { return save.task(); });
  ASSERT_TRUE(scene.Load());
  ASSERT_TRUE(scene.Click("nav-profile"));
  EXPECT_TRUE(scene.ShowsText("0 Б"));
  EXPECT_TRUE(scene.ShowsText("Версия 1.1.52"));
  ASSERT_TRUE(scene.Click("profile-settings"));
  RootScene::Settle(400);

  // The chip is marked at once; the choice goes to the controller.
  ASSERT_TRUE(scene.Click("accentThemeChip-12"));
  EXPECT_EQ(scene.Find("accentThemePanel")->property("accentTheme").toInt(), 12);
  ASSERT_FALSE(scene.application().themesSet.empty());
  EXPECT_EQ(scene.application().themesSet.back(), AppAccentTheme::lavenderCloud);

  ASSERT_TRUE(scene.Click("site-routing-entry"));
  RootScene::Settle(400);
  EXPECT_FALSE(scene.Find("site-routing-domain-input")->isEnabled());
  ASSERT_TRUE(scene.Click("site-routing-enabled"));
  EXPECT_TRUE(scene.Find("site-routing-domain-input")->isEnabled());
  ASSERT_TRUE(scene.Click("site-routing-domain-input"));
  for (char c : std::string("example.org")) QTest::keyClick(&scene.view(), c);
  ASSERT_TRUE(scene.Click("site-routing-save"));
  RootScene::Settle(100);
  const auto saves = scene.channels().CallsOf(channel, "saveSettings");
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0].arguments["excludedDomains"], Json::array({"example.org"}));
  // While it saves, Escape leaves the page open.
  QTest::keyClick(&scene.view(), Qt::Key_Escape);
  RootScene::Settle();
  EXPECT_EQ(scene.root().navigator()->depth(), 2);
  save.Complete(ChannelReply::Success(
      Json{{"settings", {{"enabled", true}, {"bypassRussianDomains", true}, {"excludedDomains", {"example.org"}}, {"isSupported", true}}},
           {"reconnecting", false}}));
  RootScene::Settle(500);
  EXPECT_EQ(scene.root().navigator()->depth(), 1);
  EXPECT_TRUE(scene.ShowsText("Настройки сайтов сохранены."));
  EXPECT_FALSE(Shown(scene, "site-routing-screen"));

  // The settings page's own back button closes the last page: the profile tab shows again.
  ASSERT_TRUE(scene.Click("back-button"));
  RootScene::Settle(500);
  EXPECT_EQ(scene.root().navigator()->depth(), 0);
  EXPECT_FALSE(Shown(scene, "profile-settings-screen"));
  EXPECT_FALSE(Shown(scene, "page-stack"));
  EXPECT_TRUE(Shown(scene, "profile-settings"));
}

TEST(AppUi, TheDialogAnswersItsButtonsAndEscape) {
  RootScene scene(dataDirectory(), QSize(520, 800));
  scene.application().restoringValue = false;
  scene.application().libraryValue.profiles.push_back(profile("Берлин"));
  ASSERT_TRUE(scene.Load());
  Task<bool> confirmed = scene.root().dialogs()->confirm({"Удалить?", "Текст", "Отмена", "Удалить"});
  Task<bool> dismissed = scene.root().dialogs()->confirm({"Второй", "Текст", "Отмена", "Удалить"});
  RootScene::Settle(400);
  EXPECT_TRUE(scene.ShowsText("Удалить?"));
  ASSERT_TRUE(scene.Click("app-dialog-confirm"));
  RootScene::Settle(400);
  ASSERT_TRUE(confirmed.done());
  EXPECT_TRUE(confirmed.result());
  // The queued request follows in the same dialog; Escape answers it "no".
  EXPECT_TRUE(scene.ShowsText("Второй"));
  QTest::keyClick(&scene.view(), Qt::Key_Escape);
  RootScene::Settle(400);
  ASSERT_TRUE(dismissed.done());
  EXPECT_FALSE(dismissed.result());
  EXPECT_FALSE(scene.root().dialogs()->open());
}

}  // namespace
}  // namespace ostrevane::app

