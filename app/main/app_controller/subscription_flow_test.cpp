/*
 * Drives the controller through a harness with a scripted service, a stored library, link
 * channels, lifecycle reports and a fake clock. The tests check activation, synchronisation,
 * preparation polling, rollback of failed removals, and foreground-only monitoring. Service
 * replies are either queued or held and completed later, so a test can inspect state while a task
 * is in flight. Each test builds its own harness and checks the stored library, the messages shown
 * and the service's call counts.
 */
#include <gtest/gtest.h>

#include "app/main/app_controller/app_controller.h"
#include "app/main/app_controller/testing/controller_harness.h"

namespace ostrevane::app {
namespace {

using namespace std::chrono_literals;
using fixtures::activationCode;
using fixtures::ControllerHarness;
using fixtures::httpReply;
using fixtures::manifestBody;
using fixtures::remoteProfile;

// An active session with no profiles. Starting from it makes the restore begin a silent sync.
ClientLibrary subscribedLibrary() {
  ClientLibrary library;
  library.awg2Session = Awg2DeviceSession{fixtures::deviceToken(), "device-1", "sub-1", "active"};
  return library;
}

// Reads the code field from a recorded request's JSON body.
std::string sentCode(const Json& request) { return Json::parse(request["body"].get<std::string>())["code"]; }

TEST(SubscriptionActivation, ActivatesThenLoadsTheServers) {
  ControllerHarness h;
  h.start();
  // Holding the manifest stops the activation right after the session is saved, exposing the
  // intermediate state.
  Pending<ChannelReply> manifest = h.service.holdManifest();
  auto done = h.controller->handleImportResult(Awg2ActivationImport{activationCode()});
  h.settle();
  // Set because the library had neither profiles nor a session when activation began.
  EXPECT_TRUE(h.controller->activatingFromEmpty());
  EXPECT_EQ(h.controller->homeMode(), "import");  // the session is stored, the servers not yet
  EXPECT_TRUE(h.library().awg2Session);
  EXPECT_EQ(h.controller->progress().toStdString(), "Загружаем серверы…");
  manifest.Complete(httpReply(200, manifestBody(Json::array({remoteProfile("r1")}))));
  h.advance(1s);
  ASSERT_TRUE(done.done() && done.result());
  EXPECT_FALSE(h.controller->activatingFromEmpty());
  EXPECT_EQ(h.controller->homeMode(), "client");
  ASSERT_EQ(h.library().profiles.size(), 1u);
  EXPECT_EQ(h.library().profiles[0].id, "awg2-r1");
  EXPECT_EQ(h.library().profiles[0].countryCode, "NL");
  // Nothing was selected before, so the first manifest server becomes the selection.
  EXPECT_EQ(h.library().selectedProfileId, "awg2-r1");
  EXPECT_EQ(h.library().awg2Session->deviceToken, fixtures::deviceToken());
  EXPECT_TRUE(h.library().awg2Session->lastSyncedAt);
  EXPECT_EQ(h.lastMessage(), "Подписка добавлена");
  EXPECT_FALSE(h.controller->subscriptionTaskRunning());
  // The last write equals the in-memory library, so nothing was applied without being saved.
  EXPECT_EQ(h.saves.back(), h.library());
}

TEST(SubscriptionActivation, TheSameCodeTwiceIsOneActivation) {
  ControllerHarness h;
  h.start();
  Pending<ChannelReply> held = h.service.holdActivate();
  auto first = h.controller->handleImportResult(Awg2ActivationImport{activationCode()});
  h.settle();
  // The same code also arrives as a link event. receiveActivationCode ignores it because that code
  // is already being activated.
  h.channels.Push("ostrevane/links/events", activationCode());
  // The second import shares the first one's task, so a single activate request serves both.
  auto second = h.controller->handleImportResult(Awg2ActivationImport{activationCode()});
  h.settle();
  held.Complete(httpReply(200, fixtures::activateBody()));
  h.advance(1s);
  EXPECT_EQ(h.service.activateCalls(), 1);
  EXPECT_TRUE(first.done() && first.result() && second.done() && second.result());
}

TEST(SubscriptionActivation, CodesDuringASyncAreQueuedAndOnlyTheNewestRuns) {
  ControllerHarness h;
  h.stored = subscribedLibrary();
  Pending<ChannelReply> manifest = h.service.holdManifest();
  h.start();  // the restore starts a silent synchronisation, which waits for the service
  EXPECT_TRUE(h.controller->subscriptionTaskRunning());
  // Both codes arrive while the sync holds the slot. pendingCode keeps only the later one.
  h.channels.Push("ostrevane/links/events", activationCode('B'));
  h.channels.Push("ostrevane/links/events", activationCode('C'));
  h.settle();
  EXPECT_EQ(h.service.activateCalls(), 0);
  manifest.Complete(httpReply(200, manifestBody(Json::array({remoteProfile("r1")}))));
  h.advance(1s);
  // After the sync ends, only C is activated because it overwrote B.
  ASSERT_EQ(h.service.activateCalls(), 1);
  const auto& requests = h.service.requests();
  auto activation = std::find_if(requests.begin(), requests.end(),
                                 [](const Json& r) { return r["url"].get<std::string>().ends_with("activate"); });
  EXPECT_EQ(sentCode(*activation), activationCode('C'));
}

TEST(SubscriptionActivation, RemovingTheSubscriptionDuringItsManifestShowsNothing) {
  ControllerHarness h;
  h.start();
  Pending<ChannelReply> manifest = h.service.holdManifest();
  auto activation = h.controller->handleImportResult(Awg2ActivationImport{activationCode()});
  h.advance(1s);
  ASSERT_TRUE(h.library().awg2Session);
  // The removal raises the generation while the manifest reply is still held.
  auto removal = h.controller->removeProfileCollection(h.controller->subscriptionKey().toStdString());
  h.settle();
  manifest.Complete(httpReply(200, manifestBody(Json::array({remoteProfile("r1")}))));
  h.advance(1s);
  ASSERT_TRUE(activation.done());
  // The activation ends cancelled. Cancellations show no failure text, so the last message is the
  // removal's.
  EXPECT_EQ(failureCode(activation.result().error()), "request_cancelled");
  EXPECT_FALSE(h.library().awg2Session);
  EXPECT_TRUE(h.library().profiles.empty());
  EXPECT_EQ(h.lastMessage(), "Подписка удалена");
  EXPECT_FALSE(h.controller->subscriptionTaskRunning());
}

TEST(SubscriptionActivation, FailuresAreShownByKind) {
  struct Case {
    ChannelReply manifest;
    std::string message;
  };
  // The first case is a manifest profile that fails as a format error and gets the fixed reload
  // text. The second is a service error shown with its publicMessage.
  const Case cases[] = {
      {httpReply(200, manifestBody(Json::array({remoteProfile("r1", "WG", 1, true)}))),
       "Сервер вернул некорректную конфигурацию. Повторите загрузку."},
      {httpReply(404, Json{{"error", "subscription_not_found"}}),
       "Подписка не найдена. Откройте личный кабинет и проверьте оплату."},
  };
  for (const Case& c : cases) {
    ControllerHarness h;
    h.start();
    h.service.queueManifest(c.manifest);
    h.channels.Push("ostrevane/links/events", activationCode());
    h.advance(1s);
    // Each message is paired with its error flag, which is true as in showMessage(text, true).
    EXPECT_EQ(h.messages.back(), std::make_pair(c.message, true));
    // The session stays; the import screen stays the home until an activation succeeds.
    EXPECT_TRUE(h.library().awg2Session);
    EXPECT_TRUE(h.library().profiles.empty());
    EXPECT_TRUE(h.controller->activatingFromEmpty());
    EXPECT_EQ(h.controller->homeMode(), "import");
  }
}

TEST(SubscriptionActivation, RepeatedCodeAfterAFailedManifestSkipsTheActivateRequest) {
  ControllerHarness h;
  h.start();
  h.service.queueManifest(httpReply(404, Json{{"error", "subscription_not_found"}}));
  auto first = h.controller->handleImportResult(Awg2ActivationImport{activationCode()});
  h.advance(1s);
  // The 404 manifest fails the activation after the session has already been saved.
  EXPECT_FALSE(first.result());
  auto again = h.controller->handleImportResult(Awg2ActivationImport{activationCode()});
  h.advance(1s);
  // activatedSession reuses the stored session, so only the manifest is requested again.
  EXPECT_TRUE(again.result());
  EXPECT_EQ(h.service.activateCalls(), 1);
  EXPECT_EQ(h.service.manifestCalls(), 2);
}

TEST(SubscriptionActivation, TransientManifestFailureCountsAsPreparing) {
  ControllerHarness h;
  h.start();
  // A 503 is transient. Activation fetches without retries, so there is one manifest call and a
  // success reported as preparing.
  h.service.queueManifest(httpReply(503, std::string("")));
  auto r = h.controller->handleImportResult(Awg2ActivationImport{activationCode()});
  h.advance(1s);
  EXPECT_TRUE(r.result());
  EXPECT_EQ(h.lastMessage(), "Подписка добавлена. Серверы загружаются — список обновится автоматически.");
  EXPECT_EQ(h.service.manifestCalls(), 1);
}

TEST(SubscriptionPreparation, PollsFasterWhileServersAreBeingPrepared) {
  ControllerHarness h;
  h.start();
  h.service.defaultProfiles = Json::array();
  // catalog_count 4 with no profiles keeps the session preparing. The extra queued replies keep it
  // so on each poll.
  h.service.queueManifest(httpReply(200, manifestBody(Json::array(), Json{{"catalog_count", 4}})));
  for (int i = 0; i < 8; ++i) {
    h.service.queueManifest(httpReply(200, manifestBody(Json::array(), Json{{"catalog_count", 4}})));
  }
  auto r = h.controller->handleImportResult(Awg2ActivationImport{activationCode()});
  h.settle();
  ASSERT_TRUE(r.result());
  EXPECT_EQ(h.library().awg2Session->readyCount, 0);
  EXPECT_EQ(h.library().awg2Session->catalogCount, 4);
  EXPECT_EQ(h.lastMessage(), "Подписка добавлена. Серверы загружаются — список обновится автоматически.");
  EXPECT_EQ(h.controller->progress().toStdString(),
            "Подписка активна. Готовим серверы: 0 из 4. Список обновится автоматически.");
  std::vector<int> gaps;
  int calls = h.service.manifestCalls();
  // Counts the seconds between manifest calls. Resetting second to 0 makes it 1 after the loop's
  // increment.
  for (int second = 1; second <= 40 && gaps.size() < 5; ++second) {
    h.advance(1s);
    if (h.service.manifestCalls() > calls) {
      gaps.push_back(second);
      calls = h.service.manifestCalls();
      second = 0;
    }
  }
  // The gaps follow kPreparationPollSeconds, then stay at 10 once pollStep passes 3.
  EXPECT_EQ(gaps, (std::vector<int>{2, 3, 5, 10, 10}));
  // Only 30 s have passed so far (2+3+5+10+10), under the 60 s mark. The next 30 s crosses it.
  EXPECT_EQ(h.controller->progress().toStdString().find("Подготовка занимает дольше обычного"), std::string::npos);
  h.advance(30s);
  EXPECT_NE(h.controller->progress().toStdString().find("Подготовка занимает дольше обычного"), std::string::npos);
}

TEST(SubscriptionPreparation, RetryAfterHintIsHeldBetweenTwoAndThirtySeconds) {
  // Each pair is a retry_after_seconds value and its expected gap: 20 stays, 100 is held at 30,
  // and 1 is raised to 2.
  const std::pair<int, int> cases[] = {{20, 20}, {100, 30}, {1, 2}};
  for (auto [hint, expected] : cases) {
    ControllerHarness h;
    h.service.defaultProfiles = Json::array();
    ClientLibrary library = subscribedLibrary();
    h.stored = library;
    auto preparing = [hint] {
      return httpReply(200, manifestBody(Json::array(), Json{{"catalog_count", 4}, {"retry_after_seconds", hint}}));
    };
    for (int i = 0; i < 4; ++i) h.service.queueManifest(preparing());
    h.start();
    int calls = h.service.manifestCalls();
    ASSERT_EQ(calls, 1);
    // The second gap is max(step 3, clamped hint), so a hint held at 2 still waits 3.
    std::vector<int> gaps;
    for (int second = 1; second <= 40 && gaps.size() < 2; ++second) {
      h.advance(1s);
      if (h.service.manifestCalls() > calls) {
        gaps.push_back(second);
        calls = h.service.manifestCalls();
        second = 0;
      }
    }
    // The first poll was planned by the restore, before the service's hint was known.
    EXPECT_EQ(gaps, (std::vector<int>{2, std::max(expected, 3)})) << hint;
  }
}

TEST(SubscriptionSync, UnauthorizedIsRecordedAndShownWhenAsked) {
  ControllerHarness h;
  ClientLibrary library = subscribedLibrary();
  h.stored = library;
  h.start();
  // A 401 with an empty body. recordedStatus marks it unauthorized from the HTTP status alone.
  h.service.queueManifest(httpReply(401, std::string("")));
  auto silent = h.controller->syncSubscription(false);
  h.advance(1s);
  EXPECT_EQ(h.library().awg2Session->status, "unauthorized");
  EXPECT_EQ(h.library().profiles.size(), 1u);  // the subscription's profiles stay
  // The silent sync records the status but shows no message.
  EXPECT_TRUE(h.messages.empty() || h.messages.back().first != "Доступ устройства отозван. Получите новую ссылку в личном кабинете.");
  h.service.queueManifest(httpReply(401, Json{{"error", "unauthorized"}}));
  // The interactive sync shows the service's message as an error.
  auto sync = h.controller->syncSubscription(true);
  h.advance(1s);
  ASSERT_TRUE(sync.done());
  EXPECT_EQ(h.messages.back(),
            std::make_pair(std::string("Доступ устройства отозван. Получите новую ссылку в личном кабинете."), true));
}

TEST(SubscriptionSync, InteractiveRetriesTransientFailuresTwice) {
  ControllerHarness h;
  h.stored = subscribedLibrary();
  h.start();
  const int before = h.service.manifestCalls();
  // Three 503s cover the first attempt plus two retries, spaced 400 ms and then 800 ms apart.
  for (int i = 0; i < 3; ++i) h.service.queueManifest(httpReply(503, std::string("")));
  auto sync = h.controller->syncSubscription(true);
  h.settle();
  EXPECT_EQ(h.service.manifestCalls(), before + 1);
  // One millisecond short of the first backoff, so no retry has happened yet.
  h.advance(399ms);
  EXPECT_EQ(h.service.manifestCalls(), before + 1);
  h.advance(1ms);
  EXPECT_EQ(h.service.manifestCalls(), before + 2);
  h.advance(800ms);
  EXPECT_EQ(h.service.manifestCalls(), before + 3);
  ASSERT_TRUE(sync.done());
  EXPECT_EQ(h.messages.back(), std::make_pair(std::string("Не удалось обновить подписку. Попробуйте ещё раз."), true));
}

TEST(SubscriptionSync, UnsupportedServerConfigurationChangesNothing) {
  ControllerHarness h;
  h.stored = subscribedLibrary();
  h.start();
  const ClientLibrary before = h.library();
  // The profile is rejected in libraryWithManifest, so the manifest fails before any save and the
  // library is unchanged.
  h.service.queueManifest(httpReply(200, manifestBody(Json::array({remoteProfile("r9", "WG", 1, true)}))));
  auto sync = h.controller->syncSubscription(true);
  h.advance(1s);
  EXPECT_EQ(h.library(), before);
  EXPECT_EQ(h.messages.back(),
            std::make_pair(std::string("Обновление не применено: последняя рабочая конфигурация сохранена."), true));
}

TEST(SubscriptionSync, InteractiveRefreshDuringASilentOneRunsOnceAfterIt) {
  ControllerHarness h;
  h.stored = subscribedLibrary();
  Pending<ChannelReply> silent = h.service.holdManifest();
  h.start();
  // Both taps share one pending refresh, which waits for the silent sync and then runs once.
  auto tap1 = h.controller->syncSubscription(true);
  auto tap2 = h.controller->syncSubscription(true);
  h.settle();
  EXPECT_EQ(h.service.manifestCalls(), 1);
  silent.Complete(httpReply(200, manifestBody(Json::array({remoteProfile("r1")}))));
  h.advance(1s);
  // One silent and one interactive manifest call. The success message appears only once.
  EXPECT_EQ(h.service.manifestCalls(), 2);
  EXPECT_TRUE(tap1.done() && tap2.done());
  EXPECT_EQ(std::count_if(h.messages.begin(), h.messages.end(),
                          [](const auto& m) { return m.first == "Список серверов обновлён: 1"; }),
            1);
}

TEST(SubscriptionSync, RemovalDuringASyncKeepsTheSubscriptionRemoved) {
  ControllerHarness h;
  h.stored = subscribedLibrary();
  Pending<ChannelReply> manifest = h.service.holdManifest();
  h.start();
  // The removal happens while the restore's sync awaits its manifest. The late reply must not
  // re-add servers, because the token check fails.
  auto removal = h.controller->removeProfileCollection("awg2:sub-1");
  h.settle();
  manifest.Complete(httpReply(200, manifestBody(Json::array({remoteProfile("r1")}))));
  h.advance(1s);
  EXPECT_TRUE(removal.result());
  EXPECT_FALSE(h.library().awg2Session);
  EXPECT_TRUE(h.library().profiles.empty());
  EXPECT_FALSE(h.controller->subscriptionTaskRunning());
}

TEST(SubscriptionRollback, FailedRemovalBringsTheSubscriptionBack) {
  ControllerHarness h;
  h.stored = subscribedLibrary();
  h.start();
  ASSERT_EQ(h.library().profiles.size(), 1u);
  // Writes fail, so the removal is undone and the subscription returns.
  h.saveReply = ChannelReply::Error("storage_write_failed", "x");
  auto removal = h.controller->removeProfileCollection("awg2:sub-1");
  h.settle();
  ASSERT_TRUE(removal.done());
  EXPECT_EQ(failureCode(removal.result().error()), "storage_unavailable");
  ASSERT_TRUE(h.library().awg2Session);
  EXPECT_EQ(h.library().profiles.size(), 1u);
}

TEST(SubscriptionRollback, FailedRemovalBringsNothingBackOnceANewSubscriptionIsActive) {
  ControllerHarness h;
  h.stored = subscribedLibrary();
  h.start();
  // Saves are held, so the removal's write is still pending when a new code is activated.
  h.holdSaves = true;
  auto removal = h.controller->removeProfileCollection("awg2:sub-1");
  h.settle();
  h.service.defaultActivate = fixtures::activateBody(fixtures::deviceToken("second"), "sub-2");
  h.service.defaultProfiles = Json::array({remoteProfile("n1")});
  auto activation = h.controller->handleImportResult(Awg2ActivationImport{activationCode('N')});
  h.settle();
  h.releaseSave(ChannelReply::Error("storage_write_failed", "x"));  // the removal's write fails
  h.settle();
  // The removal fails, but rollback must not restore the old subscription over the new one.
  EXPECT_FALSE(removal.result());
  // Releases the activation's held saves one at a time.
  while (!h.heldSaves.empty()) {
    h.releaseSave();
    h.settle();
  }
  h.advance(1s);
  EXPECT_TRUE(activation.result());
  ASSERT_TRUE(h.library().awg2Session);
  EXPECT_EQ(h.library().awg2Session->subscriptionId, "sub-2");
  ASSERT_EQ(h.library().profiles.size(), 1u);
  EXPECT_EQ(h.library().profiles[0].id, "awg2-n1");
  EXPECT_EQ(h.saves.back(), h.library());
}

TEST(SubscriptionMonitoring, RunsOnlyInTheForeground) {
  ControllerHarness h;
  h.stored = subscribedLibrary();
  h.start();
  const int afterStart = h.service.manifestCalls();
  h.advance(30s);
  // One regular poll after 30 s.
  EXPECT_EQ(h.service.manifestCalls(), afterStart + 1);
  // Going to the background stops the timer, so 120 s later no poll has run.
  h.lifecycle.Report(toolkit::LifecycleState::kHidden);
  h.settle();
  const std::size_t timers = h.clock.PendingTimers();
  h.advance(120s);
  EXPECT_EQ(h.service.manifestCalls(), afterStart + 1);
  EXPECT_FALSE(h.controller->inForeground());
  h.lifecycle.Report(toolkit::LifecycleState::kResumed);
  h.settle();
  // Returning to the foreground triggers one sync straight away.
  EXPECT_EQ(h.service.manifestCalls(), afterStart + 2);
  (void)timers;
}

TEST(SubscriptionMonitoring, DestroyingTheControllerMidTaskIsSafe) {
  ControllerHarness h;
  h.stored = subscribedLibrary();
  Pending<ChannelReply> manifest = h.service.holdManifest();
  h.start();
  // The controller is destroyed while its sync awaits the manifest. Each continuation checks
  // alive, so the late reply touches nothing.
  h.controller.reset();
  manifest.Complete(httpReply(200, manifestBody(Json::array({remoteProfile("r1")}))));
  h.advance(60s);
  // No further poll runs, because monitoring is never replanned once the controller is gone.
  EXPECT_EQ(h.service.manifestCalls(), 1);
}

}  // namespace
}  // namespace ostrevane::app
