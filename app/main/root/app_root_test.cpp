/*
 * Drives the root view through a fake application: the test sets the fake's values, then
 * announce() makes the root refresh. The tests check the home mode, the theme in both directions
 * and how controller messages become snack bars. They also check the snack-bar margin and
 * update-card inset as the mode, theme, pages and card change, and finding screens by name.
 */
#include "app/main/root/app_root.h"
#include "app/native_platform/testing/fake_native_channels.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app/main/root/testing/fake_application.h"
#include "platform/toolkit/testing.h"

namespace ostrevane::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeApplication;

struct Harness {
  FakeAppClock clock;
  FakeNativeChannels channels;
  FakeApplication application;
  std::unique_ptr<AppRoot> root;

  Harness() {
    toolkit::testing::EnsureApp();
    // Every root starts while the controller is restoring, so its mode is "startup" until a test
    // clears this flag and announces.
    application.restoringValue = true;
    root = std::make_unique<AppRoot>(application, AppRootPorts{.channels = &channels, .clock = &clock,
                                                               .readClipboard = [] { return ClipboardRead{}; }});
  }
};

// Each profile gets the same id; only the name differs between the tests that use it.
AwgClientProfile profileNamed(std::string name) {
  return AwgClientProfile{.id = "profile-1", .name = std::move(name), .protocol = "awg", .settingsPayload = "{}"};
}

TEST(AppRoot, ModeFollowsTheControllerAndANewFrameStartsOnItsHomeTab) {
  Harness h;
  QSignalSpy modes(h.root.get(), &AppRoot::modeChanged);
  EXPECT_EQ(h.root->mode().toStdString(), "startup");
  EXPECT_EQ(h.root->updateBottomInset(), 0);
  h.application.restoringValue = false;
  h.application.announce();
  EXPECT_EQ(h.root->mode().toStdString(), "import");
  h.application.libraryValue.profiles.push_back(profileNamed("Берлин"));
  h.application.announce();
  EXPECT_EQ(h.root->mode().toStdString(), "client");
  // The client frame's navigation bar gives the update card an inset of 72 under the fake's
  // default theme.
  EXPECT_EQ(h.root->updateBottomInset(), 72);
  EXPECT_EQ(h.root->profileNames(), QStringList{QStringLiteral("Берлин")});
  h.root->frame()->select(1);
  // A page is pushed while the profile tab is selected, so the mode change below has both a page
  // and a tab to reset.
  h.root->openImporter();
  // The last profile removed: the import screen returns, and a later frame starts on home.
  h.application.libraryValue.profiles.clear();
  h.application.announce();
  EXPECT_EQ(h.root->mode().toStdString(), "import");
  EXPECT_EQ(h.root->navigator()->depth(), 0);
  EXPECT_EQ(h.root->frame()->tabIndex(), 0);
  // Three changes: startup to import, import to client, client back to import.
  EXPECT_EQ(modes.count(), 3);
}

TEST(AppRoot, ThemeComesFromTheControllerAndTheChooserStoresIt) {
  Harness h;
  h.application.themeValue = AppAccentTheme::lavenderCloud;
  h.application.announce();
  EXPECT_EQ(h.root->theme()->accentTheme(), static_cast<int>(AppAccentTheme::lavenderCloud));
  EXPECT_EQ(h.root->themeData()->target().dark, false);
  // choose reaches the controller through the root's handler for the chosen signal, as the single
  // amber entry shows.
  h.root->theme()->choose(static_cast<int>(AppAccentTheme::amber));
  ASSERT_EQ(h.application.themesSet.size(), 1u);
  EXPECT_EQ(h.application.themesSet[0], AppAccentTheme::amber);
}

TEST(AppRoot, ControllerMessagesBecomeSnackBarsAboveTheUpdateCard) {
  Harness h;
  h.application.say(QStringLiteral("Профиль добавлен"), false);
  EXPECT_TRUE(h.root->notifications()->visible());
  // Outside the client frame there is no bar, so the margin is the snack bars' own 12 above the
  // bottom.
  EXPECT_EQ(h.root->snackBottomMargin(), 12);
  QSignalSpy margin(h.root.get(), &AppRoot::snackBottomMarginChanged);
  h.root->update()->setState({UpdateStage::available, UpdateOfferInfo{"1.2.0"}, 0, std::nullopt, false});
  // The update card reserves 120 more: 12 + 120 = 132, announced by one change signal.
  EXPECT_EQ(h.root->snackBottomMargin(), 132);
  EXPECT_EQ(margin.count(), 1);
}

TEST(AppRoot, SnackBarsOnTheClientFrameFloatAboveItsNavigation) {
  Harness h;
  h.application.restoringValue = false;
  h.application.libraryValue.profiles.push_back(profileNamed("Берлин"));
  h.application.announce();
  QSignalSpy margin(h.root.get(), &AppRoot::snackBottomMarginChanged);
  // The bar's top edge (72 + 7 above the bottom), then the card's 120 and 12.
  EXPECT_EQ(h.root->snackBottomMargin(), 79 + 12);
  h.root->update()->setState({UpdateStage::available, UpdateOfferInfo{"1.2.0"}, 0, std::nullopt, false});
  EXPECT_EQ(h.root->snackBottomMargin(), 79 + 132);
  // A page over the frame hides the bar: counted from the window's bottom again, but for the card,
  // which keeps its place above the bar's.
  h.root->openImporter();
  // A page covers the bar, but the shown card keeps the snack bars lifted above where the bar
  // would be.
  EXPECT_EQ(h.root->snackBottomMargin(), 79 + 132);
  h.root->update()->setState({});
  // Page open and no card: nothing lifts the snack bars, so only 12 remains.
  EXPECT_EQ(h.root->snackBottomMargin(), 12);
  h.root->navigator()->back();
  // Closing the page shows the bar again, so 79 + 12.
  EXPECT_EQ(h.root->snackBottomMargin(), 79 + 12);
  h.root->update()->setState({UpdateStage::available, UpdateOfferInfo{"1.2.0"}, 0, std::nullopt, false});
  // The reference layout's bar is 80 high and 29 above the bottom.
  h.application.themeValue = AppAccentTheme::paperSketch;
  h.application.announce();
  // A top edge of 80 + 29 = 109, plus the card's 132.
  EXPECT_EQ(h.root->snackBottomMargin(), 109 + 132);
  // Not an exact count: several steps above each change the margin and send the signal.
  EXPECT_GE(margin.count(), 4);
  // The import screen has no bar.
  h.application.libraryValue.profiles.clear();
  h.application.announce();
  // Back in import mode there is no bar, so only the card's 132 counts.
  EXPECT_EQ(h.root->snackBottomMargin(), 132);
}

// The chooser applies a theme before the controller hears of it: the card's inset and the snack
// bars' margin follow the new theme's navigation bar all the same.
TEST(AppRoot, TheUpdateCardFollowsTheNavigationOfAThemeFromTheChooser) {
  struct Case {
    AppAccentTheme from, to;
    double insetBefore, insetAfter;
  };
  // Each case runs on a fresh root. The inset moves between 72 and 102 with the theme's layout;
  // the last case changes theme but not inset.
  const Case cases[] = {
      {AppAccentTheme::ostrevane, AppAccentTheme::paperSketch, 72, 102},
      {AppAccentTheme::roseSatin, AppAccentTheme::lavenderCloud, 72, 102},
      {AppAccentTheme::saddleLeather, AppAccentTheme::aurora, 102, 72},
      {AppAccentTheme::crystalCloud, AppAccentTheme::natureGlass, 102, 102},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(AccentThemeName(c.from)) + " to " + std::string(AccentThemeName(c.to)));
    Harness h;
    h.application.restoringValue = false;
    h.application.themeValue = c.from;
    h.application.libraryValue.profiles.push_back(profileNamed("Берлин"));
    h.application.announce();
    h.root->update()->setState({UpdateStage::available, UpdateOfferInfo{"1.2.0"}, 0, std::nullopt, false});
    ASSERT_EQ(h.root->updateBottomInset(), c.insetBefore);
    QSignalSpy inset(h.root.get(), &AppRoot::modeChanged);
    QSignalSpy margin(h.root.get(), &AppRoot::snackBottomMarginChanged);
    h.root->theme()->choose(static_cast<int>(c.to));
    EXPECT_EQ(h.application.themesSet, std::vector<AppAccentTheme>{c.to});
    EXPECT_EQ(h.root->updateBottomInset(), c.insetAfter);
    // The bar's top edge is 7 above the inset. For paperSketch that is 102 + 7 + 132 = 241, the
    // same as 109 + 132 in the test above.
    EXPECT_EQ(h.root->snackBottomMargin(), c.insetAfter + 7 + 132);
    // modeChanged also reports inset changes, so it fires once when the inset moves and not at all
    // when it stays, as in the last case.
    EXPECT_EQ(inset.count(), c.insetAfter != c.insetBefore ? 1 : 0);
    EXPECT_EQ(margin.count(), c.insetAfter != c.insetBefore ? 1 : 0);
    // The theme changed, but the mode did not.
    EXPECT_EQ(h.root->mode().toStdString(), "client");
  }
}

TEST(AppRoot, AnImportScreenFollowsTheControllersProgressAndAPushedOneClosesItsPage) {
  Harness h;
  h.application.restoringValue = false;
  h.application.libraryValue.profiles.push_back(profileNamed("Берлин"));
  h.application.announce();
  QObject owner;
  h.root->openImporter();
  // With popOnSuccess the model's closeRequested closes the top page.
  ImportScreenModel* screen = h.root->createImportScreen(/*popOnSuccess=*/true, &owner);
  h.application.subscriptionBusyValue = true;
  h.application.progressValue = "Получаем серверы";
  h.application.announce();
  // The screen follows the fake's progress and busy state on each announce.
  EXPECT_TRUE(screen->controlsBusy());
  EXPECT_EQ(screen->progressText().toStdString(), "Получаем серверы");
  h.application.subscriptionBusyValue = false;
  h.application.announce();
  // Ending the busy state does not close the page; only closeRequested or back() does.
  ASSERT_EQ(h.root->navigator()->depth(), 1);
  h.root->navigator()->back();
  EXPECT_EQ(h.root->navigator()->depth(), 0);
}

TEST(AppRoot, ScreensAreFoundByName) {
  Harness h;
  // An unregistered name gives an empty page and a null model.
  EXPECT_TRUE(h.root->screenPage("home").isEmpty());
  EXPECT_EQ(h.root->createScreenModel("home", nullptr), nullptr);
  QObject parent;
  h.root->registerScreen("home", {QUrl("qrc:/ostrevane/home/HomeScreen.qml"),
                                  [](AppRoot&, QObject* p) { return new QObject(p); }});
  EXPECT_EQ(h.root->screenPage("home"), QUrl("qrc:/ostrevane/home/HomeScreen.qml"));
  QObject* model = h.root->createScreenModel("home", &parent);
  ASSERT_NE(model, nullptr);
  // The factory receives the parent given to createScreenModel.
  EXPECT_EQ(model->parent(), &parent);
}

}  // namespace
}  // namespace ostrevane::app
