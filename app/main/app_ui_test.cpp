// The real root view and its screens, offscreen, over a scriptable controller: what the user sees
// and what the clicks do, found by objectName.
#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>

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

