/*
 * Tests the root view's pure decisions: the home mode and update inset for each mix of flags and
 * library contents, which library changes move the revision, and the snack-bar margins and
 * subscription notice.
 */
#include "app/main/root/home_mode.h"

#include <gtest/gtest.h>

namespace ostrevane::app {
namespace {

// Profiles differ only in id and payload; the fixed name lets the rename check change nothing but
// the name.
AwgClientProfile profile(std::string id, std::string payload = "{}") {
  return AwgClientProfile{.id = std::move(id), .name = "Берлин", .protocol = "awg", .settingsPayload = std::move(payload)};
}

// A session with an id and a status but no end time.
Awg2DeviceSession session() {
  Awg2DeviceSession s;
  s.deviceToken = "OSTRT_token";
  s.deviceId = "device";
  s.subscriptionId = "sub-1";
  s.status = "active";
  return s;
}

TEST(HomeMode, FirstScreenChoice) {
  const ClientLibrary empty;
  const ClientLibrary withProfile{.profiles = {profile("p")}};
  const ClientLibrary withSession{.awg2Session = session()};
  struct Case {
    bool restoring;
    bool activatingFromEmpty;
    const ClientLibrary* library;
    HomeMode mode;
    // Expected inset in the default layout: 72 on the client frame, 0 on the start-up and import
    // screens.
    double updateInset;
  } const cases[] = {
      {true, false, &withProfile, HomeMode::startup, 0},
      {true, true, &empty, HomeMode::startup, 0},
      {false, false, &empty, HomeMode::import, 0},
      {false, false, &withProfile, HomeMode::client, 72},
      {false, false, &withSession, HomeMode::client, 72},
      // An activation begun from nothing keeps the import screen even once the session is stored.
      {false, true, &withSession, HomeMode::import, 0},
      {false, true, &withProfile, HomeMode::import, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chooseHomeMode(c.restoring, c.activatingFromEmpty, *c.library), c.mode);
    // The inset gets the import flag from importModeOf, so restoring and import mode each zero it
    // on their own.
    EXPECT_EQ(updateBottomInset(c.restoring, importModeOf(c.activatingFromEmpty, *c.library)), c.updateInset);
  }
  EXPECT_EQ(homeModeName(HomeMode::client), "client");
  // The reference layout's taller, higher navigation: the card's bottom lands 8 above it.
  EXPECT_EQ(updateBottomInset(false, false, true) + 7 + 8, 80 + 29 + 8);
}

TEST(HomeMode, RevisionFollowsWhatTheHomeScreenReloadsFor) {
  Awg2DeviceSession s = session();
  const ClientLibrary base{.profiles = {profile("a"), profile("b")}, .awg2Session = s};
  // A copy gives the same number, so the revision depends on contents only.
  EXPECT_EQ(libraryRevision(base), libraryRevision(ClientLibrary(base)));

  ClientLibrary payload = base;
  payload.profiles[1].settingsPayload = R"({"mtu":1400})";
  ClientLibrary revised = base;
  revised.profiles[0].revision = 7;
  ClientLibrary reordered = base;
  std::swap(reordered.profiles[0], reordered.profiles[1]);
  ClientLibrary expiry = base;
  // Setting an end where there was none changes the session's fold from 0 to the tick count plus
  // one.
  expiry.awg2Session->expiresAt = Instant(std::chrono::seconds(1'800'000'000));
  ClientLibrary status = base;
  status.awg2Session->status = "expired";
  ClientLibrary telemetry = base;
  // An empty telemetry still folds its metadata hash plus one instead of 0.
  telemetry.profiles[0].telemetry = ServerOnlineTelemetry{};
  for (const ClientLibrary* changed : {&payload, &revised, &reordered, &expiry, &status, &telemetry}) {
    EXPECT_NE(libraryRevision(*changed), libraryRevision(base));
  }
  // A name is not something the home screen reloads for.
  ClientLibrary renamed = base;
  renamed.profiles[0].name = "Париж";
  // libraryRevision never reads the name.
  EXPECT_EQ(libraryRevision(renamed), libraryRevision(base));
}

TEST(HomeMode, SnackBarsKeepClearOfTheUpdateCardAndTheNotice) {
  EXPECT_EQ(snackBarBottomMargin(0, false), 12);
  EXPECT_EQ(snackBarBottomMargin(120, false), 132);
  // Card 120, plus notice 120 at text scale 1, plus 12 gives 252.
  EXPECT_EQ(snackBarBottomMargin(120, true), 252);
  // An expired subscription shows its notice on the home screen, never in import mode.
  Awg2DeviceSession expired = session();
  expired.status = "expired";
  // The end lies before the now used below, so the subscription counts as ended.
  expired.expiresAt = Instant(std::chrono::seconds(1'700'000'000));
  const ClientLibrary library{.awg2Session = expired};
  const Instant now(std::chrono::seconds(1'780'000'000));
  EXPECT_TRUE(subscriptionNoticeShown(false, library, now));
  EXPECT_FALSE(subscriptionNoticeShown(true, library, now));
  // A library without a session shows no notice.
  EXPECT_FALSE(subscriptionNoticeShown(false, ClientLibrary{}, now));
}

}  // namespace
}  // namespace ostrevane::app
