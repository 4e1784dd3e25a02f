/*
 * Tests ProfileScreenModel against fake native channels, a manual clock and a fake application.
 * The cases cover the periodic traffic read, the account tiles built from the application's
 * library, the update-check button's state, the theme chooser, and the site-routing page opened
 * from settings. Each case builds the model through make(), which settles the clock once so the
 * constructor's first status read has answered before anything is checked. Later steps advance the
 * clock to fire timers and finish queued work. Held status replies are parked in a deque, so a
 * case can complete them late, even after the model is destroyed.
 */
#include "app/main/profile/profile_screen_model.h"

#include <gtest/gtest.h>

#include "app/async/clock.h"
#include "app/main/root/testing/fake_application.h"
#include "app/main/update/testing/fake_update_service.h"
#include "app/native_platform/testing/fake_native_channels.h"
#include "platform/toolkit/testing.h"

namespace ostrevane::app {
namespace {

using namespace std::chrono_literals;

// The channel that both the fixture and the site-routing case use for getSettings, normalizeDomain
// and saveSettings.
constexpr char kSiteRouting[] = "ostrevane/site_routing";

// Builds the settings reply shape used by getSettings and inside saveSettings replies; only
// excludedDomains varies, and the tunnel is reported down with lockdown off.
Json settingsJson(std::vector<std::string> domains) {
  return Json{{"enabled", true},     {"bypassRussianDomains", true}, {"excludedDomains", domains},
              {"isSupported", true}, {"vpnActive", false},           {"lockdownEnabled", false}};
}

class ProfileScreenTest : public ::testing::Test {
 protected:
  ProfileScreenTest() {
    toolkit::testing::EnsureApp();
    // When holdStatus is set, each call parks a Pending reply in held and returns its task, so the
    // read stays in flight until a case completes it; otherwise it answers at once with whatever
    // `status` holds at that moment.
    channels.On("ostrevane/vpn", "status", [this](const Json&) {
      if (holdStatus) {
        held.emplace_back();
        return held.back().task();
      }
      return Task<ChannelReply>::Ready(status);
    });
    channels.Reply(kSiteRouting, "getSettings", ChannelReply::Success(settingsJson({"a.com"})));
    channels.Reply(kSiteRouting, "normalizeDomain", ChannelReply::Success(Json{{"ascii", "b.com"}, {"display", "b.com"}}));
    // Acts as the QML page: when the navigator pushes the site-routing page, it takes the settings
    // model from the pushed properties and makes the page's model, owned by pageOwner and kept in
    // siteRouting for the cases.
    QObject::connect(&navigator, &AppNavigator::pushed, [this](const QUrl& page, const QVariantMap& properties) {
      // What the pages do when they load: make their models.
      if (page.toString() == SettingsScreenModel::kSiteRoutingPage) {
        siteRouting = properties["settings"].value<SettingsScreenModel*>()->createSiteRoutingModel(&pageOwner);
      }
    });
  }

  ProfilePorts ports() {
    return {.channels = &channels, .clock = &clock, .navigator = &navigator, .notifications = &notifications, .theme = &theme};
  }
  // Replaces any earlier model; the settle lets the first status read finish before the caller
  // inspects anything.
  ProfileScreenModel& make(AppUpdateController* updates = nullptr) {
    model = std::make_unique<ProfileScreenModel>(application, ports(), updates);
    settle();
    return *model;
  }
  // A zero advance runs work that is due now without moving time, so the two-second timer does not
  // fire.
  void settle() { clock.Advance(0us); }
  // The number of status calls sent, which is how the cases prove that no overlapping read was
  // issued.
  std::size_t statusCalls() const { return channels.CallsOf("ostrevane/vpn", "status").size(); }

  FakeNativeChannels channels;
  FakeAppClock clock;
  AppNavigator navigator;
  AppNotifications notifications{clock};
  ThemeController theme;
  testing::FakeApplication application;
  QObject pageOwner;
  SiteRoutingScreenModel* siteRouting = nullptr;
  // The reply the status handler gives when it is not holding; cases swap it between ticks.
  ChannelReply status = ChannelReply::Success(Json{{"stage", "disconnected"}});
  bool holdStatus = false;
  std::deque<Pending<ChannelReply>> held;
  std::unique_ptr<ProfileScreenModel> model;
};

// Trace: the read at construction is call 1 and shows 0 Б. After one tick, call 2 returns 1536
// received bytes, shown as 1,5 КБ. With reads held, three ticks send only call 3, because that
// read is still in flight. Later, 1048576 bytes each way show as 2,0 МБ.
TEST_F(ProfileScreenTest, TrafficIsReadEveryTwoSecondsAndReadsNeverOverlap) {
  make();
  EXPECT_EQ(statusCalls(), 1u);
  EXPECT_EQ(model->trafficText().toStdString(), "0 Б");
  status = ChannelReply::Success(Json{{"stage", "connected"}, {"rxBytes", 1536}, {"txBytes", 0}});
  clock.Advance(2s);
  EXPECT_EQ(statusCalls(), 2u);
  EXPECT_EQ(model->trafficText().toStdString(), "1,5 КБ");

  // A read that hangs: the ticks that come meanwhile send nothing, and a failed read keeps the value.
  holdStatus = true;
  clock.Advance(2s);
  clock.Advance(2s);
  clock.Advance(2s);
  EXPECT_EQ(statusCalls(), 3u);
  EXPECT_TRUE(model->reading());
  // The late failure ends the read, and the traffic text keeps its last good value.
  held.front().Complete(ChannelReply::Error("native_host_timeout", "late"));
  settle();
  EXPECT_FALSE(model->reading());
  EXPECT_EQ(model->trafficText().toStdString(), "1,5 КБ");
  holdStatus = false;
  status = ChannelReply::Success(Json{{"stage", "connected"}, {"rxBytes", 1'048'576}, {"txBytes", 1'048'576}});
  clock.Advance(2s);
  EXPECT_EQ(statusCalls(), 4u);
  EXPECT_EQ(model->trafficText().toStdString(), "2,0 МБ");

  // Gone with a read in flight: the late answer and the timer touch nothing.
  holdStatus = true;
  clock.Advance(2s);
  // The model is destroyed while call 5 is in flight; completing that call and ten more seconds of
  // ticks must not send a sixth call.
  model.reset();
  held.back().Complete(status);
  clock.Advance(10s);
  EXPECT_EQ(statusCalls(), 5u);
}

// An empty library gives the local-profile title and no subscription. A session expiring 72 hours
// ahead plus one profile changes the title, initials, count and expiry. An owner's e-mail then
// becomes the title.
TEST_F(ProfileScreenTest, AccountTilesAndExpiryComeFromTheLibrary) {
  make();
  EXPECT_EQ(model->accountTitle().toStdString(), "Локальный профиль");
  EXPECT_EQ(model->subscriptionLabel().toStdString(), "Не добавлена");
  EXPECT_FALSE(model->hasExpiry());
  EXPECT_EQ(model->profileCount(), 0);

  Awg2DeviceSession session;  // no owner's e-mail: the card shows the display name
  session.status = "active";
  session.expiresAt = Instant(std::chrono::microseconds(clock.NowMicros())) + 72h;
  application.libraryValue.awg2Session = session;
  application.libraryValue.profiles.push_back(AwgClientProfile{.id = "p1", .name = "Берлин"});
  // announce makes the fake application report a library change, so the model reads the new
  // session and profiles.
  application.announce();
  EXPECT_EQ(model->accountTitle().toStdString(), "Подписка Ostrevane");
  EXPECT_EQ(model->initials().toStdString(), "ПO");
  EXPECT_EQ(model->profileCount(), 1);
  EXPECT_TRUE(model->hasExpiry());
  EXPECT_TRUE(model->deviceTimeNote());
  EXPECT_NE(model->subscriptionLabel().toStdString(), "Не добавлена");
  application.libraryValue.awg2Session->ownerEmail = "anna@example.org";
  application.announce();
  EXPECT_EQ(model->accountTitle().toStdString(), "anna@example.org");
}

// The controller starts with an offer and a download that never finishes, so its stage stays
// downloading; in that stage the button is disabled and checkForUpdates adds nothing to the fake's
// check count.
TEST_F(ProfileScreenTest, TheCheckButtonFollowsTheUpdateStage) {
  auto service = std::make_unique<fixtures::FakeUpdateService>(channels, clock);
  auto* fake = service.get();
  fake->offer = std::optional<AppUpdateInfo>(fixtures::offerOf());
  fake->heldDownload.emplace();
  AppUpdateController updates(std::move(service), clock);
  updates.initialize();
  settle();
  make(&updates);
  EXPECT_EQ(model->versionLabel().toStdString(), "Версия 1.1.52");
  updates.download();
  settle();
  ASSERT_EQ(updates.stage(), AppUpdateController::Stage::downloading);
  EXPECT_FALSE(model->updateCheckEnabled());
  EXPECT_FALSE(model->updateChecking());  // it still reads "Проверить обновления"
  const int checks = fake->checks;
  model->checkForUpdates();
  settle();
  EXPECT_EQ(fake->checks, checks);
}

// A tap marks the value on the settings model and applies it to the theme controller, whose chosen
// signal carries the theme's name; 99 is out of range and leaves the mark unchanged.
TEST_F(ProfileScreenTest, ChoosingAThemeMarksItAtOnceAndAppliesIt) {
  make();
  auto settings = std::unique_ptr<SettingsScreenModel>(model->createSettingsModel(nullptr));
  EXPECT_EQ(settings->accentTheme(), theme.accentTheme());
  QString stored;
  QObject::connect(&theme, &ThemeController::chosen, [&](const QString& name) { stored = name; });
  settings->setAccentTheme(static_cast<int>(AppAccentTheme::lavenderCloud));
  EXPECT_EQ(settings->accentTheme(), static_cast<int>(AppAccentTheme::lavenderCloud));
  EXPECT_EQ(theme.accentTheme(), static_cast<int>(AppAccentTheme::lavenderCloud));
  EXPECT_EQ(stored.toStdString(), AccentThemeName(AppAccentTheme::lavenderCloud));
  settings->setAccentTheme(99);
  EXPECT_EQ(settings->accentTheme(), static_cast<int>(AppAccentTheme::lavenderCloud));
}

// First visit: back without saving completes the open task and queues nothing. Second visit: a
// held save that reports reconnecting. The page stays until the save completes, then closes
// itself, and the confirmation waits behind an earlier message.
TEST_F(ProfileScreenTest, TheSiteRoutingPageConfirmsOnlyAStoredSave) {
  make();
  auto settings = std::unique_ptr<SettingsScreenModel>(model->createSettingsModel(nullptr));
  // Back without saving: no snack bar.
  Task<Done> first = settings->openSiteRoutingSettings();
  settle();
  ASSERT_NE(siteRouting, nullptr);
  EXPECT_TRUE(navigator.handleBack());
  settle();
  EXPECT_TRUE(first.done());
  EXPECT_FALSE(notifications.visible());

  // A save with the tunnel up: back is refused while it runs, then the page closes by itself
  // and the reconnect text is queued behind the message already shown.
  Pending<ChannelReply> save;
  // The returned task stays in flight until save.Complete below.
  channels.On(kSiteRouting, "saveSettings", [save](const Json&) { return save.task(); });
  notifications.show("Профиль добавлен");
  Task<Done> second = settings->openSiteRoutingSettings();
  settle();
  siteRouting->setFieldText("b.com");
  siteRouting->save();
  settle();
  // handleBack reports the request handled, yet the depth stays 1: the page's canLeave is false
  // while the save runs.
  EXPECT_TRUE(navigator.handleBack());
  EXPECT_EQ(navigator.depth(), 1);
  save.Complete(ChannelReply::Success(Json{{"settings", settingsJson({"a.com", "b.com"})}, {"reconnecting", true}}));
  settle();
  EXPECT_EQ(navigator.depth(), 0);
  EXPECT_TRUE(second.done());
  EXPECT_EQ(notifications.message().toStdString(), "Профиль добавлен");
  notifications.hide();
  EXPECT_EQ(notifications.message().toStdString(), "Настройки сайтов сохранены. Переподключаем VPN.");
  EXPECT_TRUE(notifications.plain());
}

}  // namespace
}  // namespace ostrevane::app
