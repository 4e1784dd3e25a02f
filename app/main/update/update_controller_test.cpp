/*
 * Exercises AppUpdateController against a FakeUpdateService and a FakeAppClock. settle advances
 * the fake clock by zero so ready work runs, and clock.Advance moves time so scheduled checks
 * fire. Fields on the fake set its answers (offer, downloadResult, installResult, verifies,
 * canCheck), can hold a check, download or verification pending, and record checks, writes and
 * installs. The last two tests read AppUpdateInfo's manifest parsing and labels directly.
 */
#include "app/main/update/update_controller.h"

#include <gtest/gtest.h>

#include "app/main/update/testing/fake_update_service.h"
#include "app/native_platform/testing/fake_native_channels.h"
#include "platform/toolkit/testing.h"
#include "app/native_platform/testing/fake_native_channels.h"

namespace ostrevane::app {
namespace {

using namespace std::chrono_literals;
using fixtures::FakeUpdateService;
using fixtures::offerOf;
using Stage = AppUpdateController::Stage;

// Each test gets a fresh controller that owns its fake service; service keeps a raw pointer to
// adjust and inspect it.
class UpdateControllerTest : public ::testing::Test {
 protected:
  UpdateControllerTest() {
    toolkit::testing::EnsureApp();
    auto owned = std::make_unique<FakeUpdateService>(channels, clock);
    service = owned.get();
    controller = std::make_unique<AppUpdateController>(std::move(owned), clock);
  }
  // Lets queued continuations run without moving time forward.
  void settle() { clock.Advance(0us); }
  // Initializes as the application does: in the foreground, then restore and a first automatic
  // check.
  void start() {
    controller->setForeground(true);
    controller->initialize();
    settle();
  }
  void checkNow(bool force = false) {
    controller->checkForUpdates(force);
    settle();
  }

  FakeNativeChannels channels;
  FakeAppClock clock;
  FakeUpdateService* service = nullptr;
  std::unique_ptr<AppUpdateController> controller;
};

// There is no start, because the forced check awaits preparation itself, so the version label is
// already read. An empty offer leaves the stage idle with the latest-version status.
TEST_F(UpdateControllerTest, SameVersionIsTheLatest) {
  service->offer = std::optional<AppUpdateInfo>();
  controller->checkForUpdates(true);
  settle();
  EXPECT_EQ(controller->stage(), Stage::idle);
  EXPECT_EQ(controller->status().toStdString(), "У вас последняя версия");
  EXPECT_EQ(controller->currentVersionLabel().toStdString(), "Версия 1.1.52");
}

// Forced checks one after another, each result folded against the stage that came before it.
TEST_F(UpdateControllerTest, StageAfterAFailedCheckDependsOnWhatWasThere) {
  start();
  EXPECT_EQ(controller->stage(), Stage::idle);
  service->offer = std::optional(offerOf());
  checkNow(true);
  EXPECT_EQ(controller->stage(), Stage::available);
  EXPECT_TRUE(controller->offered());

  // A failed check with an offer held keeps the stage available rather than falling back to idle.
  service->offer = std::unexpected(UpdateFailure(AppUpdateException{"Сервер обновлений вернул 503"}));
  checkNow(true);
  EXPECT_EQ(controller->stage(), Stage::available);
  EXPECT_EQ(controller->status().toStdString(), "Не удалось проверить обновления. Проверьте интернет и повторите");

  // A channel failure is not an AppUpdateException, so the failed download shows the generic line.
  service->downloadResult = std::unexpected(UpdateFailure(UpdateChannelFailure{"dropped"}));
  service->offer = std::optional(offerOf());
  checkNow(true);
  controller->handlePrimaryAction();
  settle();
  EXPECT_EQ(controller->stage(), Stage::error);
  EXPECT_EQ(controller->message().toStdString(), "Не удалось скачать установщик. Повторите попытку");
  // A failed check after an error keeps the error stage.
  service->offer = std::unexpected(UpdateFailure(UpdateChannelFailure{"x"}));
  checkNow(true);
  EXPECT_EQ(controller->stage(), Stage::error);

  service->downloadResult = std::string("/updates/ostrevane-61.deb");
  service->offer = std::optional(offerOf());
  checkNow(true);
  controller->download();
  settle();
  EXPECT_EQ(controller->stage(), Stage::downloaded);
  // A held file wins over every other case, so the stage stays downloaded.
  service->offer = std::unexpected(UpdateFailure(UpdateChannelFailure{"x"}));
  checkNow(true);
  EXPECT_EQ(controller->stage(), Stage::downloaded);
}

// The same version code and digest keep the file; a different sha256 for code 61 counts as a new
// build.
TEST_F(UpdateControllerTest, SameDigestKeepsTheFileAChangedOneOffersTheDownloadAgain) {
  service->offer = std::optional(offerOf());
  checkNow(true);
  controller->download();
  settle();
  ASSERT_EQ(controller->stage(), Stage::downloaded);
  checkNow(true);
  EXPECT_EQ(controller->stage(), Stage::downloaded);
  EXPECT_EQ(controller->message().toStdString(), "Файл проверен и готов к установке");
  // A digest of 64 'b' characters differs from the held one, so the path is dropped.
  service->offer = std::optional(offerOf(61, std::string(64, 'b')));
  checkNow(true);
  EXPECT_EQ(controller->stage(), Stage::available);
  EXPECT_FALSE(controller->apkPath());
}

// Timeline: dismissal at T sets laterUntil to T plus 24 hours, and checks follow 4 hours after
// each success. The automatic checks at 4 and 8 hours re-hide the offer, while the forced one at 4
// hours shows it. By 25 hours, a check at or after T plus 24 hours finds the postponement over and
// clears dismissed.
TEST_F(UpdateControllerTest, PostponementHidesOneVersionForADay) {
  start();
  service->offer = std::optional(offerOf());
  checkNow(true);
  controller->dismiss();
  settle();
  EXPECT_TRUE(controller->dismissed());
  EXPECT_FALSE(controller->offered());
  // The last written preferences record the postponed code and a UTC time.
  const Json prefs = Json::parse(service->writes.back());
  EXPECT_EQ(prefs["laterVersionCode"], 61);
  EXPECT_TRUE(prefs["laterUntil"].get<std::string>().ends_with("Z"));
  clock.Advance(4h);  // an automatic check keeps it hidden
  // Counts start's check, the forced one and the timer's at 4 hours.
  EXPECT_GE(service->checks, 3);
  EXPECT_TRUE(controller->dismissed());
  checkNow(true);  // a forced check shows it again
  EXPECT_FALSE(controller->dismissed());
  clock.Advance(4h);  // the next automatic check within the day hides it again
  EXPECT_TRUE(controller->dismissed());
  clock.Advance(17h);
  EXPECT_FALSE(controller->dismissed());
}

// dismiss returns early for a mandatory offer, so nothing is hidden or written.
TEST_F(UpdateControllerTest, MandatoryOffersCannotBePostponed) {
  service->offer = std::optional(offerOf(61, std::nullopt, true));
  checkNow(true);
  controller->dismiss();
  EXPECT_FALSE(controller->dismissed());
  EXPECT_TRUE(controller->mandatory());
}

// With no download, install fails at once and schedules nothing, since no check has set a next
// time.
TEST_F(UpdateControllerTest, InstallChecksTheFileAgain) {
  controller->install();
  EXPECT_EQ(controller->stage(), Stage::error);
  EXPECT_EQ(controller->message().toStdString(), "Сначала скачайте обновление");
  EXPECT_FALSE(controller->hasTimer());

  service->offer = std::optional(offerOf());
  checkNow(true);
  controller->download();
  settle();
  // A failed re-check forgets the file and writes the download entry as null.
  service->verifies = false;
  controller->install();
  settle();
  EXPECT_EQ(controller->stage(), Stage::error);
  EXPECT_EQ(controller->message().toStdString(), "Скачанный файл недоступен или изменён. Скачайте обновление заново");
  EXPECT_FALSE(controller->apkPath());
  EXPECT_TRUE(Json::parse(service->writes.back())["download"].is_null());

  service->verifies = true;
  controller->download();
  settle();
  // A channel failure gets the platform-worded line rather than any service text.
  service->installResult = std::unexpected(UpdateFailure(UpdateChannelFailure{"update_manifest_mismatch"}));
  controller->install();
  settle();
  EXPECT_EQ(controller->stage(), Stage::error);
  EXPECT_EQ(controller->message().toStdString(), "Linux не открыл установщик. Повторите попытку");

  // An opened installer keeps the installing stage until the app is resumed, which hands back
  // downloaded.
  service->installResult = UpdateInstallResult::installing;
  controller->download();
  settle();
  controller->install();
  settle();
  EXPECT_EQ(controller->stage(), Stage::installing);
  EXPECT_EQ(controller->message().toStdString(), "Установщик открыт. Завершите обновление");
  controller->handleAppResumed();
  settle();
  EXPECT_EQ(controller->stage(), Stage::downloaded);
  EXPECT_EQ(controller->message().toStdString(), "Установка не завершена. Нажмите «Установить», чтобы повторить");
}

// While install checks the file, a return to the foreground gives the stage back, and the user
// or a check may act on it: the waiting install then drops its result instead of reading a path
// that is gone or opening a second installer.
TEST_F(UpdateControllerTest, InstallDropsItsResultWhenTheStateMovedOnMeanwhile) {
  service->offer = std::optional(offerOf());
  checkNow(true);
  controller->download();
  settle();
  // From here, verifications wait in heldVerifications until the test completes them.
  service->holdVerifications = true;

  // A check in between finds no newer build and forgets the file.
  controller->install();
  settle();
  ASSERT_EQ(controller->stage(), Stage::installing);
  controller->handleAppResumed();
  settle();
  ASSERT_EQ(controller->stage(), Stage::downloaded);
  service->offer = std::optional<AppUpdateInfo>();
  checkNow(true);
  ASSERT_EQ(controller->stage(), Stage::idle);
  ASSERT_FALSE(controller->apkPath());
  // The first install's verification answers true late. Its attempt is no longer current, because
  // the stage is idle and the path is gone, so no installer opens.
  service->heldVerifications.front().Complete(true);
  service->heldVerifications.pop_front();
  settle();
  EXPECT_TRUE(service->installs.empty());
  EXPECT_EQ(controller->stage(), Stage::idle);

  // The user installs again: only the newer attempt opens the installer.
  service->offer = std::optional(offerOf());
  checkNow(true);
  controller->download();
  settle();
  controller->install();
  settle();
  controller->handleAppResumed();
  settle();
  // Resuming and installing again starts a newer attempt, and both verifications are now held, the
  // older one first.
  controller->install();
  settle();
  ASSERT_EQ(service->heldVerifications.size(), 2u);
  // The older attempt's failure would forget the file, but installAttempt_ has moved on, so the
  // result is dropped and the path stays.
  service->heldVerifications.front().Complete(false);
  service->heldVerifications.pop_front();
  settle();
  EXPECT_EQ(controller->stage(), Stage::installing) << "the older attempt's answer is dropped";
  EXPECT_TRUE(controller->apkPath());
  // The current attempt verifies and opens exactly one installer.
  service->heldVerifications.front().Complete(true);
  service->heldVerifications.pop_front();
  settle();
  EXPECT_EQ(service->installs, std::vector<std::string>{"/updates/ostrevane-61.deb"});
  EXPECT_EQ(controller->message().toStdString(), "Установщик открыт. Завершите обновление");
}

// Holds the download so that progress and a later failure can be observed.
TEST_F(UpdateControllerTest, DownloadReportsProgressAndServiceTexts) {
  service->offer = std::optional(offerOf());
  checkNow(true);
  service->heldDownload.emplace();
  controller->handlePrimaryAction();
  settle();
  EXPECT_EQ(controller->stage(), Stage::downloading);
  // The message appends the offer's size label.
  EXPECT_EQ(controller->message().toStdString(), "Загружаем установщик · 5.0 МБ");
  service->lastProgress(0.4);
  EXPECT_DOUBLE_EQ(controller->downloadProgress(), 0.4);
  // Out-of-range progress is clamped, so 3 shows as 1.0.
  service->lastProgress(3);
  EXPECT_DOUBLE_EQ(controller->downloadProgress(), 1.0);
  controller->checkForUpdates(true);  // changes nothing but the status
  settle();
  EXPECT_EQ(controller->stage(), Stage::downloading);
  EXPECT_EQ(controller->status().toStdString(), "Проверяем обновления…");
  // An AppUpdateException's text replaces the generic failure line.
  service->heldDownload->Complete(std::unexpected(UpdateFailure(AppUpdateException{"Сервер вернул 404"})));
  settle();
  EXPECT_EQ(controller->stage(), Stage::error);
  EXPECT_EQ(controller->message().toStdString(), "Сервер вернул 404");
}

// A held check is shared by the automatic, plain and forced calls, and the forced one still sets
// the status.
TEST_F(UpdateControllerTest, ChecksAreSharedAndScheduledOnlyInTheForeground) {
  service->offer = std::optional(offerOf());
  service->heldCheck.emplace();
  start();
  controller->checkForUpdates();
  controller->checkForUpdates(true);
  settle();
  // Three calls, but only one service check.
  EXPECT_EQ(service->checks, 1);
  EXPECT_EQ(controller->status().toStdString(), "Проверяем обновления…");
  service->heldCheck->Complete(std::optional(offerOf()));
  settle();
  EXPECT_EQ(controller->status().toStdString(), "Доступно обновление до 1.1.53");
  service->heldCheck.reset();
  // Success scheduled the next check 4 hours out.
  EXPECT_TRUE(controller->hasTimer());
  controller->setForeground(false);
  // The background cancels the timer, so 5 hours pass without a check.
  EXPECT_FALSE(controller->hasTimer());
  clock.Advance(5h);
  EXPECT_EQ(service->checks, 1);
  // Resume reschedules, and because the check is overdue it runs at once.
  controller->handleAppResumed();
  settle();
  EXPECT_EQ(service->checks, 2);
}

// A failed check sets the next one 5 minutes out: at 299 seconds nothing fires, and at the 300th
// the check runs.
TEST_F(UpdateControllerTest, FailedCheckRetriesAfterFiveMinutes) {
  service->offer = std::unexpected(UpdateFailure(UpdateChannelFailure{"x"}));
  start();
  EXPECT_EQ(service->checks, 1);
  clock.Advance(299s);
  EXPECT_EQ(service->checks, 1);
  clock.Advance(1s);
  EXPECT_EQ(service->checks, 2);
}

// Stored preferences for code 61 with a far-future postponement restore the file as downloaded.
// The offer stays hidden once the check confirms the same build.
TEST_F(UpdateControllerTest, RestoreTakesOnlyAVerifiedNewerDownload) {
  const auto prefs = [](std::int64_t code) {
    return compactJson(Json{{"version", 1},
                            {"laterVersionCode", 61},
                            {"laterUntil", "2099-01-01T00:00:00.000Z"},
                            {"download", Json{{"apkPath", "/updates/ostrevane-61.deb"}, {"info", offerOf(code).toJson(false)}}}});
  };
  service->offer = std::optional(offerOf());
  service->storedPreferences = prefs(61);
  service->heldCheck.emplace();
  start();
  // Restore has finished, and the first automatic check is held.
  EXPECT_EQ(controller->stage(), Stage::checking);
  service->heldCheck->Complete(std::optional(offerOf()));
  settle();
  EXPECT_EQ(controller->stage(), Stage::downloaded);
  // The automatic check re-hides the offer because the stored postponement still covers code 61.
  EXPECT_TRUE(controller->dismissed());

  // Code 60 is not above the fake's current version, and code 61 fails verification, so neither
  // restores a file.
  for (auto [code, verifies] : {std::pair<std::int64_t, bool>{60, true}, {61, false}}) {
    auto owned = std::make_unique<FakeUpdateService>(channels, clock);
    owned->storedPreferences = prefs(code);
    owned->verifies = verifies;
    owned->canCheck = true;
    owned->heldCheck.emplace();
    FakeUpdateService* raw = owned.get();
    AppUpdateController other(std::move(owned), clock);
    other.initialize();
    settle();
    EXPECT_EQ(other.stage(), Stage::checking) << code;
    EXPECT_FALSE(other.apkPath());
    raw->heldCheck->Complete(std::optional<AppUpdateInfo>());
    settle();
    // With no offer, dismiss stores a postponement that names no version.
    other.dismiss();
    settle();
    EXPECT_FALSE(other.hasInfo());
  }
}

// Where checking is unsupported, initialize returns at once and only a forced check says so.
TEST_F(UpdateControllerTest, TestRunsNeverCheck) {
  service->canCheck = false;
  start();
  EXPECT_EQ(service->checks, 0);
  EXPECT_FALSE(controller->hasTimer());
  checkNow(true);
  EXPECT_EQ(controller->status().toStdString(), "Проверка обновлений недоступна на этой платформе");
}

// The written text keeps the order in which the keys are inserted, and the stored offer omits its
// notes.
TEST_F(UpdateControllerTest, PreferenceWritesAreSerialisedAndKeepTheirKeyOrder) {
  service->offer = std::optional(offerOf());
  checkNow(true);
  controller->download();
  settle();
  controller->dismiss();
  settle();
  const Json prefs = Json::parse(service->writes.back());
  std::vector<std::string> keys;
  for (auto& [key, value] : prefs.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "laterVersionCode", "laterUntil", "download"}));
  EXPECT_FALSE(prefs["download"]["info"].contains("notes"));
  EXPECT_EQ(prefs["download"]["apkPath"], "/updates/ostrevane-61.deb");
}

// Manifest cases: a numeric string code is read, and a zero versionCode is rejected even with a
// buildNumber present. A buildNumber alone supplies the code, and 61.9 reads as 61. A blank
// versionName and an empty apkUrl are rejected, while a null apkUrl with a url present is
// accepted.
TEST(AppUpdateInfo, ReadsTheManifest) {
  struct Case {
    const char* json;
    std::optional<std::int64_t> code;
    std::string error;
  };
  const Case cases[] = {
      {R"({"versionCode":"61","versionName":"1.1.53","apkUrl":"https://x/a.deb"})", 61, ""},
      {R"({"versionCode":0,"buildNumber":61,"versionName":"v","apkUrl":"u"})", std::nullopt, "В манифесте нет versionCode"},
      {R"({"buildNumber":61,"versionName":"v","apkUrl":"u"})", 61, ""},
      {R"({"versionCode":61.9,"versionName":"v","apkUrl":"u"})", 61, ""},
      {R"({"versionCode":61,"versionName":"  ","apkUrl":"u"})", std::nullopt, "В манифесте нет versionName"},
      {R"({"versionCode":61,"versionName":"v","apkUrl":"","url":"https://x"})", std::nullopt,
       "В манифесте нет ссылки на установщик"},
      {R"({"versionCode":61,"versionName":"v","apkUrl":null,"url":"https://x"})", 61, ""},
  };
  for (const Case& c : cases) {
    auto info = AppUpdateInfo::fromJson(Json::parse(c.json));
    if (c.code) {
      ASSERT_TRUE(info) << c.json;
      EXPECT_EQ(info->versionCode, *c.code);
    } else {
      ASSERT_FALSE(info) << c.json;
      EXPECT_EQ(info.error().message, c.error);
    }
  }
  // Notes are joined with " · " after blank entries are dropped, "required" sets mandatory, and
  // summary prefers the notes.
  auto notes = AppUpdateInfo::fromJson(
      Json::parse(R"({"versionCode":61,"versionName":"1.1.53","apkUrl":"u","notes":["a"," ","b"],"required":true})"));
  EXPECT_EQ(notes->notes, "a · b");
  EXPECT_TRUE(notes->mandatory);
  EXPECT_EQ(notes->summary(), "a · b");
}

// 5,242,880 bytes show one decimal and 52,428,800 show none. A zero size gives no label and a
// summary without one.
TEST(AppUpdateInfo, SizeLabelsAndSummaries) {
  AppUpdateInfo info = offerOf();
  info.sizeBytes = 5'242'880;
  EXPECT_EQ(info.sizeLabel(), "5.0 МБ");
  info.sizeBytes = 52'428'800;
  EXPECT_EQ(info.sizeLabel(), "50 МБ");
  EXPECT_EQ(info.summary(), "Версия 1.1.53 · 50 МБ");
  info.sizeBytes = 0;
  EXPECT_EQ(info.sizeLabel(), std::nullopt);
  EXPECT_EQ(info.summary(), "Версия 1.1.53 готова к установке");
}

}  // namespace
}  // namespace ostrevane::app
