/*
 * Tests of the application controller, driven through ControllerHarness, which stands in for the
 * native channels, the clock, the profile store's writes and the subscription service. Each test
 * seeds `stored` with a library (or leaves it empty), calls `start()`, then runs operations. It
 * then lets the queued work run with `settle()`, or moves the clock with `advance()`. Finally it
 * checks the home mode, the in-memory library, the list of saved libraries and the last snack-bar
 * message. `holdSaves` with `releaseSave()` keeps writes in flight, so the tests can check the
 * write chain's ordering and rollback.
 */
#include "app/main/app_controller/app_controller.h"

#include <gtest/gtest.h>

#include <QMetaProperty>

#include "app/main/app_controller/testing/controller_harness.h"

namespace ostrevane::app {
namespace {

using namespace std::chrono_literals;
using fixtures::ControllerHarness;
using fixtures::manualProfile;

// Builds a library with only the profiles and the selection set; it has no session and no theme,
// so a restore from it never starts a subscription synchronisation.
ClientLibrary libraryOf(std::vector<AwgClientProfile> profiles, std::optional<std::string> selected = std::nullopt) {
  ClientLibrary library;
  library.profiles = std::move(profiles);
  library.selectedProfileId = std::move(selected);
  return library;
}

// An empty store restores into import mode. A stored profile restores into client mode, and an
// unknown theme name is kept exactly as stored. The registry receives the same library, and the
// presence is configured once during the restore.
TEST(AppControllerRestore, ChoosesTheHomeAndKeepsTheThemeName) {
  ControllerHarness empty;
  empty.start();
  EXPECT_FALSE(empty.controller->restoring());
  EXPECT_EQ(empty.controller->homeMode(), "import");

  ControllerHarness stored;
  stored.stored = libraryOf({manualProfile(2)});
  stored.stored->accentTheme = "retiredTheme";
  stored.start();
  EXPECT_EQ(stored.controller->homeMode(), "client");
  EXPECT_EQ(stored.controller->accentThemeName(), "retiredTheme");
  EXPECT_EQ(stored.registry.library(), stored.library());
  EXPECT_EQ(stored.channels.CallsOf("ostrevane/vpn", "configureAwg2Presence").size(), 1u);
}

// The session read is held pending, so the restore stays in "startup". During that time a code
// pushed on the link events is held back, and no activation runs. Once the read completes, exactly
// one activation runs, and its request body carries code 'Q', not the launch code 'L'. The launch
// code is still consumed exactly once.
TEST(AppControllerRestore, CodeHandedOverDuringTheRestoreWinsOverTheLaunchCode) {
  ControllerHarness h;
  Pending<ChannelReply> read;
  h.channels.On("ostrevane/session", "read", [read](const Json&) { return read.task(); });
  h.channels.Reply("ostrevane/links", "consumeInitial", ChannelReply::Success(fixtures::activationCode('L')));
  h.start();
  EXPECT_EQ(h.controller->homeMode(), "startup");
  h.channels.Push("ostrevane/links/events", fixtures::activationCode('Q'));
  h.settle();
  EXPECT_EQ(h.service.activateCalls(), 0);
  read.Complete(ChannelReply::Success(nullptr));
  h.advance(1s);
  ASSERT_EQ(h.service.activateCalls(), 1);
  EXPECT_EQ(Json::parse(h.service.requests()[0]["body"].get<std::string>())["code"], fixtures::activationCode('Q'));
  EXPECT_EQ(h.channels.CallsOf("ostrevane/links", "consumeInitial").size(), 1u);
}

// Both profiles share manualProfile's first argument, which the test treats as the same
// configuration. The second import therefore updates the existing entry: it keeps the first id and
// selection, takes the new name, and the library stays at one profile.
TEST(AppControllerProfiles, ImportingTheSameConfigurationTwiceKeepsTheFirstId) {
  ControllerHarness h;
  h.start();
  AwgClientProfile first = manualProfile(2, 100);
  AwgClientProfile second = manualProfile(2, 200);
  second.name = "Второе имя";
  auto a = h.controller->handleImportResult(first);
  h.settle();
  EXPECT_EQ(h.controller->homeMode(), "client");
  auto b = h.controller->handleImportResult(second);
  h.settle();
  ASSERT_TRUE(a.done() && a.result() && b.done() && b.result());
  ASSERT_EQ(h.library().profiles.size(), 1u);
  EXPECT_EQ(h.library().profiles[0].id, first.id);
  EXPECT_EQ(h.library().profiles[0].name, "Второе имя");
  EXPECT_EQ(h.library().selectedProfileId, first.id);
  EXPECT_EQ(h.lastMessage(), "Профиль добавлен");
  // The last write must be the library now in memory, not an intermediate state.
  EXPECT_EQ(h.saves.back(), h.library());
}

// Selecting the already selected id, or an id that is not in the library, still succeeds but
// writes nothing. Only a real change of selection produces a save.
TEST(AppControllerProfiles, SelectingSavesOnlyARealChange) {
  ControllerHarness h;
  AwgClientProfile a = manualProfile(2), b = manualProfile(3);
  h.stored = libraryOf({a, b}, a.id);
  h.start();
  // The loop variable is a std::string, so both ids are passed through the same call.
  for (std::string id : {a.id, std::string("nobody")}) {
    auto r = h.controller->selectProfile(id);
    h.settle();
    EXPECT_TRUE(r.done() && r.result());
  }
  EXPECT_TRUE(h.saves.empty());
  auto r = h.controller->selectProfile(b.id);
  h.settle();
  ASSERT_EQ(h.saves.size(), 1u);
  EXPECT_EQ(h.saves[0].selectedProfileId, b.id);
}

TEST(AppControllerProfiles, GroupKeysRemoveOnlyWhatTheyName) {
  ControllerHarness h;
  ClientLibrary library = libraryOf({manualProfile(2)});
  library.awg2Session = Awg2DeviceSession{fixtures::deviceToken(), "device-1", "sub-1", "active"};
  h.stored = library;
  h.start();  // the restore's silent synchronisation adds the subscription's server
  // The restore's silent synchronisation saves on its own. The later count is therefore compared
  // with this baseline, not with zero.
  const std::size_t savesAfterStart = h.saves.size();
  // "awg2:orphan" does not match while a session exists, "manual:nobody" names no profile, and
  // "other" has no known prefix. None of the three may save.
  for (std::string key : {std::string("awg2:orphan"), std::string("manual:nobody"), std::string("other")}) {
    auto r = h.controller->removeProfileCollection(key);
    h.settle();
  }
  EXPECT_EQ(h.saves.size(), savesAfterStart);
  auto r = h.controller->removeProfileCollection("manual:" + library.profiles[0].id);
  h.settle();
  ASSERT_TRUE(r.result());
  ASSERT_EQ(h.library().profiles.size(), 1u);
  EXPECT_EQ(h.library().profiles[0].source, AwgProfileSource::subscription);
  EXPECT_EQ(h.lastMessage(), "Конфигурация удалена");
  // Removing the subscription leaves no profiles and no session, so the home switches back to
  // import.
  auto s = h.controller->removeProfileCollection("awg2:sub-1");
  h.settle();
  EXPECT_FALSE(h.library().awg2Session);
  EXPECT_EQ(h.lastMessage(), "Подписка удалена");
  EXPECT_EQ(h.controller->homeMode(), "import");
}

// The disconnection is held pending. The removal is shown at once, since the library is already
// empty before the save completes. The disconnection wait gives up after 6000 ms in total: at 5999
// ms the removal is still running, and one more millisecond ends it with storage_unavailable. The
// profile then comes back, and that rollback is itself saved.
TEST(AppControllerSave, SlowDisconnectionBringsTheProfileBack) {
  ControllerHarness h;
  AwgClientProfile profile = manualProfile(2);
  h.stored = libraryOf({profile}, profile.id);
  h.start();
  Pending<ChannelReply> slow;
  h.channels.On("ostrevane/vpn", "disconnectProfiles", [slow](const Json&) { return slow.task(); });
  auto removal = h.controller->removeProfileCollection("manual:" + profile.id);
  h.settle();
  EXPECT_TRUE(h.library().profiles.empty());
  EXPECT_EQ(h.channels.CallsOf("ostrevane/vpn", "disconnectProfiles").back().arguments, Json::array({profile.id}));
  h.advance(5999ms);
  EXPECT_FALSE(removal.done());
  h.advance(1ms);
  ASSERT_TRUE(removal.done());
  EXPECT_EQ(failureCode(removal.result().error()), "storage_unavailable");
  ASSERT_EQ(h.library().profiles.size(), 1u);
  EXPECT_EQ(h.library().profiles[0].id, profile.id);
  EXPECT_EQ(h.saves.back(), h.library());
}

// A failed read of the store makes every later save fail with storage_unavailable, and no write is
// attempted. The imported profile was only added, so the rollback has nothing to bring back and it
// stays visible.
TEST(AppControllerSave, UnreadableStoreRefusesEverySave) {
  ControllerHarness h;
  h.channels.Reply("ostrevane/session", "read", ChannelReply::Error("storage_read_failed", "x"));
  h.start();
  EXPECT_EQ(h.controller->homeMode(), "import");
  auto r = h.controller->handleImportResult(manualProfile(2));
  h.settle();
  ASSERT_TRUE(r.done());
  EXPECT_EQ(failureCode(r.result().error()), "storage_unavailable");
  EXPECT_EQ(failureText(r.result().error()).toStdString(),
            "Не удалось сохранить подписку на устройстве. Перезапустите Ostrevane и попробуйте ещё раз.");
  // Nothing was removed, so nothing comes back; the profile stays shown for this run.
  EXPECT_EQ(h.library().profiles.size(), 1u);
  EXPECT_TRUE(h.saves.empty());
}

// With writes held, only the first selection (b) is written. The later two wait, and only the
// newest of them (a) is written next. c is never saved, and the second operation completes
// together with the third when that write lands.
TEST(AppControllerSave, OverlappingSavesLandInOrderOneAtATime) {
  ControllerHarness h;
  AwgClientProfile a = manualProfile(2), b = manualProfile(3), c = manualProfile(4);
  h.stored = libraryOf({a, b, c}, a.id);
  h.start();
  h.holdSaves = true;
  auto first = h.controller->selectProfile(b.id);
  auto second = h.controller->selectProfile(c.id);
  auto third = h.controller->selectProfile(a.id);
  h.settle();
  ASSERT_EQ(h.saves.size(), 1u);  // one write in flight; the later two wait, the newest replacing the other
  EXPECT_EQ(h.saves[0].selectedProfileId, b.id);
  h.releaseSave();
  h.settle();
  EXPECT_TRUE(first.done() && first.result());
  EXPECT_FALSE(second.done());
  ASSERT_EQ(h.saves.size(), 2u);
  EXPECT_EQ(h.saves[1].selectedProfileId, a.id);
  h.releaseSave();
  h.settle();
  EXPECT_TRUE(second.done() && second.result() && third.done() && third.result());
  EXPECT_EQ(h.saves.size(), 2u);
}

// The failing write belonged to the removal. The rollback appends the removed profile a after b
// and keeps the newer selection of b. The queued writes are then drained, so the final save
// matches memory.
TEST(AppControllerSave, FailedSaveKeepsNewerChangesAndRestoresOnlyWhatItRemoved) {
  ControllerHarness h;
  AwgClientProfile a = manualProfile(2), b = manualProfile(3);
  h.stored = libraryOf({a, b}, a.id);
  h.start();
  h.holdSaves = true;
  auto removal = h.controller->removeProfileCollection("manual:" + a.id);
  auto select = h.controller->selectProfile(b.id);
  h.settle();
  h.releaseSave(ChannelReply::Error("storage_write_failed", "x"));
  h.settle();
  ASSERT_TRUE(removal.done());
  EXPECT_FALSE(removal.result());
  // The removed profile is back after the newer selection, which stays.
  ASSERT_EQ(h.library().profiles.size(), 2u);
  EXPECT_EQ(h.library().profiles[0].id, b.id);
  EXPECT_EQ(h.library().profiles[1].id, a.id);
  EXPECT_EQ(h.library().selectedProfileId, b.id);
  while (!h.heldSaves.empty()) {
    h.releaseSave();
    h.settle();
  }
  EXPECT_EQ(h.saves.back(), h.library());
}

// A failed theme save keeps the chosen name in memory and shows an error message (flag true)
// instead of reverting the choice.
TEST(AppControllerSave, ThemeFailureKeepsTheChoiceAndSaysSo) {
  ControllerHarness h;
  h.stored = libraryOf({manualProfile(2)});
  h.start();
  h.saveReply = ChannelReply::Error("storage_write_failed", "x");
  auto r = h.controller->setAccentTheme("lavenderCloud");
  h.settle();
  EXPECT_EQ(h.controller->accentThemeName(), "lavenderCloud");
  EXPECT_EQ(h.messages.back(), std::make_pair(std::string("Не удалось сохранить тему. Выберите её ещё раз."), true));
}

// A change of selection leaves the revision unchanged. A second harness restores the same profiles
// in swapped order and must give a different revision than the first harness had.
TEST(AppControllerRevision, FollowsWhatTheHomeScreenShows) {
  ControllerHarness h;
  AwgClientProfile a = manualProfile(2), b = manualProfile(3);
  h.stored = libraryOf({a, b});
  h.start();
  const qint64 before = h.controller->revision();
  auto r = h.controller->selectProfile(b.id);
  h.settle();
  EXPECT_EQ(h.controller->revision(), before);
  ClientLibrary swapped = libraryOf({b, a});
  ControllerHarness other;
  other.stored = swapped;
  other.start();
  EXPECT_NE(other.controller->revision(), before);
}

TEST(AppControllerQml, EveryPropertyIsNotified) {
  ControllerHarness h;
  h.start();
  for (const QMetaObject* meta : {h.controller->metaObject(), h.controller->updateController()->metaObject()}) {
    // Starting at propertyOffset skips the properties inherited from QObject and checks only each
    // class's own properties.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
      const QMetaProperty property = meta->property(i);
      EXPECT_TRUE(property.hasNotifySignal() || property.isConstant()) << property.name();
    }
  }
}

// A 410 reply with activation_expired makes the operation finish with ok false, the text to show
// and the error code. The refresh operation still finishes ok after its synchronisation ends.
TEST(AppControllerQml, OperationsFinishWithTheTextToShow) {
  ControllerHarness h;
  h.start();
  h.service.queueActivate(fixtures::httpReply(410, Json{{"error", "activation_expired"}}));
  // The test takes ownership of the returned operation and deletes it at scope end.
  std::unique_ptr<PendingOperation> operation(h.controller->startActivation(QString::fromStdString(fixtures::activationCode())));
  std::optional<std::pair<bool, std::string>> finished;
  QObject::connect(operation.get(), &PendingOperation::finished,
                   [&](bool ok, const QString& text) { finished = {ok, text.toStdString()}; });
  // The clock is advanced so that the activation's waiting steps run.
  h.advance(1s);
  ASSERT_TRUE(finished);
  EXPECT_FALSE(finished->first);
  EXPECT_EQ(finished->second, "Срок действия ссылки истёк. Получите новую ссылку в личном кабинете.");
  EXPECT_EQ(operation->errorCode().toStdString(), "activation_expired");

  std::unique_ptr<PendingOperation> refresh(h.controller->startRefreshSubscription());
  h.advance(1s);
  EXPECT_TRUE(refresh->done() && refresh->ok());
}

}  // namespace
}  // namespace ostrevane::app
