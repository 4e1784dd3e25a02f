/*
 * Tests HomeScreenModel against a fake clock and scripted native channels. SetUp registers a
 * handler for each vpn and ping method used; status, connect, disconnect and latency batches can
 * be held in deques and completed later, so a test can order answers exactly. make() wires the
 * actions to record selections, removals and silent syncs, and startAndSettle() starts the model
 * and advances 10 ms so start-up ends. Each test then advances fake time with run() and checks
 * call counts per channel and method, the snapshot, the locations and the group rows.
 */
#include "app/main/home/home_screen_model.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "app/native_platform/testing/fake_native_channels.h"
#include "platform/toolkit/testing.h"

namespace ostrevane::app {
namespace {

using namespace std::chrono_literals;

// Channel names the handlers below answer on.
constexpr char kVpn[] = "ostrevane/vpn";
constexpr char kPing[] = "ostrevane/ping";

// Records every copied text and answers with `succeed`, so a test can switch between a failed and
// a successful copy.
class FakeClipboard final : public ClipboardPort {
 public:
  Task<bool> writeText(QString text) override {
    written.push_back(text);
    return Task<bool>::Ready(succeed);
  }
  bool succeed = true;
  std::vector<QString> written;
};

// A scripted native side: status, connect and disconnect answer from `nativeStatus` unless held;
// the network context, the fingerprints and the latency batches answer at once unless held.
class HomeScreenModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    toolkit::testing::EnsureApp();
    // Answers with the current nativeStatus, so a test changes what the next poll sees by
    // assigning it.
    channels.On(kVpn, "status", [this](const Json&) { return answer(holdStatus, heldStatus, ChannelReply::Success(nativeStatus)); });
    channels.On(kVpn, "connect", [this](const Json& args) {
      connectArgs.push_back(args);
      return answer(holdConnect, heldConnect, ChannelReply::Success(nativeStatus));
    });
    channels.On(kVpn, "disconnect", [this](const Json&) {
      return answer(holdDisconnect, heldDisconnect, ChannelReply::Success(Json{{"stage", "disconnected"}}));
    });
    // Counts the reads and reports `network` over wifi; changing `network` during a test acts as a
    // network switch.
    channels.On(kVpn, "physicalNetworkContext", [this](const Json&) {
      contextReads++;
      return Task<ChannelReply>::Ready(ChannelReply::Success(Json{{"identity", network}, {"transport", "wifi"}}));
    });
    // Returns whatever storedCache holds, so a test can hand one screen's written cache to the
    // next.
    channels.On(kVpn, "readPingCache", [this](const Json&) { return Task<ChannelReply>::Ready(ChannelReply::Success(storedCache)); });
    channels.On(kVpn, "writePingCache", [this](const Json& text) {
      writtenCaches.push_back(text.get<std::string>());
      return Task<ChannelReply>::Ready(ChannelReply::Success());
    });
    // A fixed fingerprint per identity: its hash in 16 hex digits written four times, 64
    // characters in all.
    channels.On(kVpn, "configFingerprint", [](const Json& identity) {
      char hex[17];
      std::snprintf(hex, sizeof hex, "%016zx", std::hash<std::string>{}(identity.get<std::string>()));
      return Task<ChannelReply>::Ready(ChannelReply::Success(std::string(hex) + hex + hex + hex));
    });
    // Every batch is recorded; onBatch runs before the answer, so a test can change the network
    // while the batch is under way.
    channels.On(kPing, "probeLocations", [this](const Json& request) {
      batches.push_back(request);
      if (onBatch) onBatch();
      if (holdPing) {
        heldPing.emplace_back();
        heldPingRequests.push_back(request);
        return heldPing.back().task();
      }
      return Task<ChannelReply>::Ready(ChannelReply::Success(pingAnswer(request)));
    });
    // Cancelling always succeeds; tests inspect the recorded call instead.
    channels.Reply(kPing, "cancel", ChannelReply::Success());
    setProfiles(3);
  }

  void TearDown() override {
    // The model goes before the events are drained, so callbacks still pending find it disposed.
    model.reset();
    DrainEvents();
  }

  // Answers at once unless held; a held call waits until the test completes its Pending.
  static Task<ChannelReply> answer(bool hold, std::deque<Pending<ChannelReply>>& held, ChannelReply reply) {
    if (!hold) return Task<ChannelReply>::Ready(std::move(reply));
    held.emplace_back();
    return held.back().task();
  }

  // Echoes request id, network and transport, with latencies of 40 plus the position: three
  // profiles get 40, 41 and 42 ms.
  Json pingAnswer(const Json& request) const {
    Json results = Json::array();
    int i = 0;
    for (const Json& p : request["profiles"]) {
      results.push_back({{"profileId", p["profileId"]},
                         {"configFingerprint", p["configFingerprint"]},
                         {"status", "reachable"},
                         {"latencyMs", 40 + i++},
                         {"measuredAtMillis", clock.NowMicros() / 1000}});
    }
    return Json{{"requestId", request["requestId"]},
                {"method", "icmp"},
                {"networkIdentity", request["networkIdentity"]},
                {"networkTransport", request["networkTransport"]},
                {"results", results}};
  }

  // Profiles p0 to p(count-1), with p0 selected and no selection when count is 0.
  void setProfiles(int count) {
    ClientLibrary library;
    for (int i = 0; i < count; ++i) {
      library.profiles.push_back(AwgClientProfile{.id = "p" + std::to_string(i),
                                                  .name = "Германия - Берлин " + std::to_string(i),
                                                  .protocol = "awg",
                                                  .endpoint = "h" + std::to_string(i) + ".example:51820",
                                                  .settingsPayload = "{}"});
    }
    library.selectedProfileId = count > 0 ? std::optional<std::string>("p0") : std::nullopt;
    registry.setLibrary(library);
  }

  void make() {
    HomeScreenActions actions;
    // Acts like the controller: it stores the id in the registry and answers with selectSucceeds.
    actions.selectProfile = [this](std::string id) {
      selected.push_back(id);
      ClientLibrary library = registry.library();
      library.selectedProfileId = id;
      registry.setLibrary(library);
      return Task<bool>::Ready(selectSucceeds);
    };
    actions.removeCollection = [this](std::string id) {
      removed.push_back(id);
      return Task<bool>::Ready(true);
    };
    actions.silentSubscriptionSync = [this] { silentSyncs++; };
    actions.refreshSubscription = [] { return Task<bool>::Ready(true); };
    model = std::make_unique<HomeScreenModel>(channels, clock, registry, servers, actions, clipboard);
    QObject::connect(model.get(), &HomeScreenModel::snackRequested, [this](const QString& t) { snacks.push_back(t); });
  }

  void startAndSettle() {
    make();
    model->start();
    // Ten milliseconds let every start-up step that answers at once complete before the first
    // one-second tick.
    run(10ms);
  }

  void run(std::chrono::microseconds by) { clock.Advance(by); }

  int callsOf(const char* channel, const char* method) const {
    return static_cast<int>(channels.CallsOf(channel, method).size());
  }

  std::size_t indexOf(const std::string& id) const {
    const auto& ls = model->locations();
    for (std::size_t i = 0; i < ls.size(); ++i) {
      if (ls[i].profileId == id) return i;
    }
    // Returns the size when the id is absent, which tests compare against to show a location is
    // gone.
    return ls.size();
  }

  // at() throws for an absent id, so a missing location fails the test loudly.
  const LocationModel& location(const std::string& id) const { return model->locations().at(indexOf(id)); }

  FakeAppClock clock;
  FakeNativeChannels channels;
  ClientRuntimeRegistry registry;
  LocalVpnServersGateway servers{channels, clock, registry};
  FakeClipboard clipboard;
  std::unique_ptr<HomeScreenModel> model;

  Json nativeStatus = Json{{"stage", "disconnected"}, {"detail", "Отключено"}};
  std::string network = "net-1";
  Json storedCache = "";
  bool holdStatus = false, holdConnect = false, holdDisconnect = false, holdPing = false;
  bool selectSucceeds = true;
  std::deque<Pending<ChannelReply>> heldStatus, heldConnect, heldDisconnect, heldPing;
  std::vector<Json> heldPingRequests, batches, connectArgs;
  std::vector<std::string> writtenCaches, selected, removed;
  std::vector<QString> snacks;
  std::function<void()> onBatch;
  int contextReads = 0;
  int silentSyncs = 0;
};

// After start-up three locations load, and each second of fake time brings exactly one status
// call.
TEST_F(HomeScreenModelTest, StartUpLoadsRanksAndPollsEverySecond) {
  startAndSettle();
  EXPECT_EQ(model->locations().size(), 3u);
  EXPECT_EQ(model->snapshot().stage, VpnConnectionStage::disconnected);
  EXPECT_EQ(model->groupRows().count(), 3);
  EXPECT_TRUE(model->statusTimerRunning());
  const int before = callsOf(kVpn, "status");
  run(3s);
  EXPECT_EQ(callsOf(kVpn, "status") - before, 3);
}

// A failed first status read still leaves a disconnected card, the full list and a running timer.
TEST_F(HomeScreenModelTest, FailedStartUpStatusStillLoadsTheLocations) {
  channels.Reply(kVpn, "status", ChannelReply::Error("native_host_unavailable", "x"));
  startAndSettle();
  EXPECT_EQ(model->snapshot().stage, VpnConnectionStage::disconnected);
  EXPECT_EQ(model->locations().size(), 3u);
  EXPECT_TRUE(model->statusTimerRunning());
}

// An error tagged p2 stays off the card while p0 is selected and appears once p2 is chosen.
TEST_F(HomeScreenModelTest, ForeignErrorsAreNeverShownOnTheCurrentLocation) {
  nativeStatus = Json{{"stage", "error"}, {"detail", "Сервер отклонил ключ"}, {"profileId", "p2"}};
  startAndSettle();
  EXPECT_EQ(model->snapshot().stage, VpnConnectionStage::disconnected);  // at start-up: "Отключено"
  EXPECT_EQ(model->snapshot().detail, "Отключено");
  run(1s);
  EXPECT_EQ(model->snapshot().stage, VpnConnectionStage::disconnected);  // a poll keeps the card as it is
  model->selectLocation("p2");
  run(1s);
  EXPECT_EQ(model->snapshot().stage, VpnConnectionStage::error);  // now it is this location's error
}

// A held connect keeps operationRunning_ set, so a second tap and the polls do nothing for two
// seconds.
TEST_F(HomeScreenModelTest, ConnectThenDisconnectThroughTheRing) {
  startAndSettle();
  holdConnect = true;
  model->toggleProtection();
  run(1ms);
  EXPECT_EQ(model->snapshot().stage, VpnConnectionStage::preparing);
  EXPECT_EQ(model->snapshot().detail, "Готовим защищенный канал");
  ASSERT_EQ(heldConnect.size(), 1u);
  EXPECT_EQ(connectArgs[0]["profileId"], "p0");
  EXPECT_EQ(selected, std::vector<std::string>{"p0"});
  model->toggleProtection();  // during its own connect the ring does nothing
  const int pollsBefore = callsOf(kVpn, "status");
  run(2s);
  EXPECT_EQ(callsOf(kVpn, "status"), pollsBefore);  // and polls pause
  EXPECT_EQ(callsOf(kVpn, "disconnect"), 0);
  nativeStatus = Json{{"stage", "connected"}, {"detail", "Подключено"}, {"rxBytes", 100}, {"txBytes", 50}, {"profileId", "p0"}};
  heldConnect.front().Complete(ChannelReply::Success(nativeStatus));
  run(1ms);
  EXPECT_EQ(model->snapshot().stage, VpnConnectionStage::connected);
  EXPECT_FALSE(model->operationRunning());
  nativeStatus["rxBytes"] = 4000;
  run(1s);
  EXPECT_EQ(model->rxBytes(), 4000);
  // The disconnect answers at once, so one millisecond later the card is disconnected.
  model->toggleProtection();
  run(1ms);
  EXPECT_EQ(callsOf(kVpn, "disconnect"), 1);
  EXPECT_EQ(model->snapshot().stage, VpnConnectionStage::disconnected);
}

// A poll sent before the disconnect answers after it; the generation the disconnect advanced makes
// its connected answer stale.
TEST_F(HomeScreenModelTest, StatusPollAnsweringAfterADisconnectIsDropped) {
  nativeStatus = Json{{"stage", "connected"}, {"profileId", "p0"}};
  startAndSettle();
  ASSERT_EQ(model->snapshot().stage, VpnConnectionStage::connected);
  holdStatus = true;
  holdDisconnect = true;
  run(1s);
  ASSERT_EQ(heldStatus.size(), 1u);  // a poll is on its way
  model->toggleProtection();
  run(1ms);
  EXPECT_EQ(model->snapshot().stage, VpnConnectionStage::disconnecting);
  EXPECT_EQ(model->snapshot().detail, "Отключаем защищенный маршрут");
  model->toggleProtection();  // nothing while disconnecting
  run(1ms);
  EXPECT_EQ(callsOf(kVpn, "disconnect"), 1);
  heldDisconnect.front().Complete(ChannelReply::Success(Json{{"stage", "disconnected"}}));
  run(1ms);
  heldStatus.front().Complete(ChannelReply::Success(Json{{"stage", "connected"}, {"profileId", "p0"}}));
  run(1ms);
  EXPECT_EQ(model->snapshot().stage, VpnConnectionStage::disconnected);
}

// A held status call blocks the following ticks; once its 4 s deadline passes it is dropped, and a
// later tick sends the second call.
TEST_F(HomeScreenModelTest, PollsNeverOverlapAndATimeOutIsSwallowed) {
  startAndSettle();
  holdStatus = true;
  const int before = callsOf(kVpn, "status");
  run(3500ms);
  EXPECT_EQ(callsOf(kVpn, "status") - before, 1);  // one outstanding poll blocks the next ticks
  run(2s);                                        // its 4 s limit passes
  EXPECT_EQ(callsOf(kVpn, "status") - before, 2);
  EXPECT_EQ(model->snapshot().stage, VpnConnectionStage::disconnected);
}

// A preparing tunnel for p1 moves the selection to p1, a connected one stores it, and a tap in
// routing disconnects it.
TEST_F(HomeScreenModelTest, ForeignPreparingIsCancelledAndTheRunningProfileIsStored) {
  nativeStatus = Json{{"stage", "preparing"}, {"detail", "Подключение"}, {"profileId", "p1"}};
  startAndSettle();
  run(1s);
  EXPECT_TRUE(model->allowBusyTap());
  EXPECT_EQ(model->locations()[model->selectedIndex()].profileId, "p1");
  nativeStatus = Json{{"stage", "connected"}, {"profileId", "p1"}};
  run(1s);
  EXPECT_EQ(selected, std::vector<std::string>{"p1"});  // the stored selection follows the tunnel
  nativeStatus = Json{{"stage", "routing"}, {"profileId", "p1"}};
  run(1s);
  model->toggleProtection();
  run(1ms);
  EXPECT_EQ(callsOf(kVpn, "disconnect"), 1);
}

// While connected, selecting p2 connects to it with the switching text; later, a failed save while
// disconnected keeps p1 and raises one snack.
TEST_F(HomeScreenModelTest, SelectingWhileConnectedSwitchesTheTunnel) {
  nativeStatus = Json{{"stage", "connected"}, {"profileId", "p0"}};
  startAndSettle();
  holdConnect = true;
  model->selectLocation("p2");
  run(1ms);
  EXPECT_EQ(model->snapshot().detail, "Переключаем локацию");
  ASSERT_EQ(connectArgs.size(), 1u);
  EXPECT_EQ(connectArgs[0]["profileId"], "p2");
  heldConnect.front().Complete(ChannelReply::Success(Json{{"stage", "connected"}}));
  run(1ms);
  // A failed save while disconnected keeps the selection and says so.
  nativeStatus = Json{{"stage", "disconnected"}};
  holdConnect = false;
  run(1s);
  selectSucceeds = false;
  model->selectLocation("p1");
  run(1ms);
  EXPECT_EQ(model->locations()[model->selectedIndex()].profileId, "p1");
  EXPECT_EQ(snacks, std::vector<QString>{QStringLiteral("Не удалось сохранить выбранную локацию")});
}

// A held batch marks every location as checking and pauses polls; its answer sets latencies, the
// recommendation and one cache write.
TEST_F(HomeScreenModelTest, LatencyBatchMeasuresRemembersAndStores) {
  startAndSettle();
  holdPing = true;
  model->refreshPing();
  run(1ms);
  EXPECT_TRUE(model->pinging());
  EXPECT_EQ(silentSyncs, 1);
  for (const auto& l : model->locations()) EXPECT_EQ(l.probeState, PingProbeState::checking);
  ASSERT_EQ(heldPing.size(), 1u);
  const int polls = callsOf(kVpn, "status");
  run(2s);
  EXPECT_EQ(callsOf(kVpn, "status"), polls);  // polls pause while a batch runs
  heldPing.front().Complete(ChannelReply::Success(pingAnswer(heldPingRequests.front())));
  run(1ms);
  EXPECT_FALSE(model->pinging());
  EXPECT_EQ(location("p0").pingMs, 40);
  EXPECT_EQ(location("p2").pingMs, 42);
  EXPECT_TRUE(location("p0").recommended);
  ASSERT_EQ(writtenCaches.size(), 1u);
  EXPECT_EQ(model->probeCache().at(NetworkTransportKind::wifi).size(), 3u);

  // A new screen on the same network reads the measurements back.
  storedCache = writtenCaches.front();
  // A fresh model on the same network with the written cache shows p1's 41 ms as reachable without
  // probing.
  model.reset();
  startAndSettle();
  EXPECT_EQ(location("p1").pingMs, 41);
  EXPECT_EQ(location("p1").probeState, PingProbeState::reachable);
}

// Sixty-five profiles split into batches of 64 and 1 with different request ids, and the cache is
// written once.
TEST_F(HomeScreenModelTest, SixtyFiveLocationsGoOutInTwoBatches) {
  setProfiles(65);
  startAndSettle();
  model->refreshPing();
  run(1ms);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0]["profiles"].size(), 64u);
  EXPECT_EQ(batches[1]["profiles"].size(), 1u);
  EXPECT_NE(batches[0]["requestId"], batches[1]["requestId"]);
  for (const auto& l : model->locations()) EXPECT_EQ(l.probeState, PingProbeState::reachable) << l.profileId;
  EXPECT_EQ(writtenCaches.size(), 1u);
}

// The network changes while the batch runs, so its answer is not applied and nothing is cached.
TEST_F(HomeScreenModelTest, BatchOvertakenByANetworkChangeAppliesNothing) {
  startAndSettle();
  onBatch = [this] { network = "net-2"; };
  model->refreshPing();
  run(1ms);
  EXPECT_FALSE(model->pinging());
  for (const auto& l : model->locations()) {
    EXPECT_EQ(l.probeState, PingProbeState::unknown);
    EXPECT_EQ(l.pingMs, std::nullopt);
  }
  EXPECT_TRUE(writtenCaches.empty());
  EXPECT_TRUE(model->probeCache().empty());
}

// Dropping p2 during the batch removes it from the list, and its answer adds it neither to the
// list nor to the cache.
TEST_F(HomeScreenModelTest, ProbeAnsweringForARemovedLocationIsSkipped) {
  startAndSettle();
  holdPing = true;
  model->refreshPing();
  run(1ms);
  ASSERT_EQ(heldPing.size(), 1u);
  setProfiles(2);  // p2 goes away elsewhere while the batch runs
  model->setRevision(1);
  run(1ms);
  EXPECT_EQ(model->locations().size(), 2u);
  heldPing.front().Complete(ChannelReply::Success(pingAnswer(heldPingRequests.front())));
  run(1ms);
  EXPECT_EQ(model->locations().size(), 2u);
  EXPECT_EQ(location("p1").pingMs, 41);
  EXPECT_FALSE(model->probeCache().at(NetworkTransportKind::wifi).contains("p2"));
}

// The removal question stays open while a batch starts; confirmed, the group goes while the batch
// runs, and the batch's answer for its location brings nothing of it back.
TEST_F(HomeScreenModelTest, ProbeAnsweringForARemovedGroupIsSkipped) {
  startAndSettle();
  model->removeGroup("manual:p2");
  run(1ms);
  ASSERT_TRUE(model->dialogOpen());
  holdPing = true;
  model->refreshPing();
  run(1ms);
  ASSERT_EQ(heldPing.size(), 1u);
  model->answerDialog(1);
  setProfiles(2);  // what the controller's removal leaves
  run(1ms);
  EXPECT_EQ(removed, std::vector<std::string>{"manual:p2"});
  heldPing.front().Complete(ChannelReply::Success(pingAnswer(heldPingRequests.front())));
  run(1ms);
  // The revision change reloads the list, after which p2 is absent from locations, rows, the cache
  // and the last written cache.
  model->setRevision(1);
  run(1ms);
  EXPECT_EQ(indexOf("p2"), model->locations().size());
  EXPECT_EQ(model->groupRows().count(), 2);
  EXPECT_EQ(location("p1").probeState, PingProbeState::reachable);
  EXPECT_FALSE(model->probeCache().at(NetworkTransportKind::wifi).contains("p2"));
  ASSERT_FALSE(writtenCaches.empty());
  EXPECT_EQ(writtenCaches.back().find("\"p2\""), std::string::npos) << writtenCaches.back();
}

// With an empty network identity no batch is sent and the user is asked to retry.
TEST_F(HomeScreenModelTest, UnknownNetworkProbesNothing) {
  startAndSettle();
  network = "";
  model->refreshPing();
  run(1s);
  EXPECT_TRUE(batches.empty());
  EXPECT_FALSE(model->pinging());
  EXPECT_EQ(snacks, std::vector<QString>{QStringLiteral("Не удалось определить сеть. Повторите Пинг")});
}

// Disposing during a held batch sends one cancel carrying that batch's request id and stops
// polling.
TEST_F(HomeScreenModelTest, DisposingDuringABatchCancelsItByRequestId) {
  startAndSettle();
  holdPing = true;
  model->refreshPing();
  run(1ms);
  ASSERT_EQ(heldPingRequests.size(), 1u);
  model->dispose();
  run(1ms);
  auto cancels = channels.CallsOf(kPing, "cancel");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].arguments["requestId"], heldPingRequests[0]["requestId"]);
  EXPECT_FALSE(model->statusTimerRunning());
}

// A mode change during a batch destroys the screen while it waits between two network reads: the
// wait ends into nothing, and no further read goes out.
TEST_F(HomeScreenModelTest, AScreenGoneBetweenTwoNetworkReadsReadsNoMore) {
  startAndSettle();
  network = "";
  const int before = contextReads;
  model->refreshPing();
  run(1ms);
  ASSERT_EQ(contextReads, before + 1);
  // Destroying the model during the wait means the second network read never goes out.
  model.reset();
  run(1s);
  EXPECT_EQ(contextReads, before + 1);
  EXPECT_TRUE(batches.empty());
}

// Five background seconds bring no status call; coming back polls within a millisecond and then
// every second.
TEST_F(HomeScreenModelTest, BackgroundStopsPollingAndResumePollsAtOnce) {
  startAndSettle();
  model->setForeground(false);
  const int before = callsOf(kVpn, "status");
  run(5s);
  EXPECT_EQ(callsOf(kVpn, "status"), before);
  model->setForeground(true);
  run(1ms);
  EXPECT_EQ(callsOf(kVpn, "status"), before + 1);
  run(1s);
  EXPECT_EQ(callsOf(kVpn, "status"), before + 2);
}

// A dismissed question removes nothing; a confirmed one removes the group, and after it returns
// every row is expanded again.
TEST_F(HomeScreenModelTest, GroupRemovalAsksFirstAndForgetsTheCollapse) {
  startAndSettle();
  model->toggleGroup("manual:p1");
  model->removeGroup("manual:p1");
  run(1ms);
  EXPECT_TRUE(model->dialogOpen());
  EXPECT_EQ(model->dialogTitle(), QStringLiteral("Удалить конфигурацию?"));
  model->answerDialog(-1);  // dismissed
  run(1ms);
  EXPECT_TRUE(removed.empty());
  model->removeGroup("manual:p1");
  run(1ms);
  model->answerDialog(1);
  setProfiles(2);
  run(1ms);
  EXPECT_EQ(removed, std::vector<std::string>{"manual:p1"});
  model->setRevision(1);
  run(1ms);
  EXPECT_EQ(model->groupRows().count(), 2);
  setProfiles(3);
  model->setRevision(2);
  run(1ms);
  for (const auto& row : model->groupRows().rows()) EXPECT_TRUE(row.expanded) << row.id;
}

// Without a stored report the sheet shows the fixed notice; copying reports failure or success as
// the clipboard answers.
TEST_F(HomeScreenModelTest, ErrorDetailsSheetCopiesTheReport) {
  startAndSettle();
  model->showDiagnostics();
  const QString notKept = QStringLiteral("Сведения об этой попытке не сохранены. Повторите подключение, затем откройте этот экран.");
  EXPECT_EQ(model->sheet().report(), notKept);
  clipboard.succeed = false;
  const_cast<DiagnosticsSheetModel&>(model->sheet()).copy();
  run(1ms);
  EXPECT_TRUE(model->sheet().copyFailed());
  EXPECT_FALSE(model->sheet().copied());
  clipboard.succeed = true;
  const_cast<DiagnosticsSheetModel&>(model->sheet()).copy();
  run(1ms);
  EXPECT_TRUE(model->sheet().copied());
  EXPECT_FALSE(model->sheet().copyFailed());
  EXPECT_EQ(clipboard.written.back(), notKept);
}

// With no profiles the empty notice and placeholder title show, and a tap puts a local error with
// details on the card.
TEST_F(HomeScreenModelTest, RingWithoutLocationsShowsTheError) {
  setProfiles(0);
  startAndSettle();
  EXPECT_TRUE(model->showsEmptyNotice());
  EXPECT_EQ(model->locationTitle(), QStringLiteral("Нет серверов"));
  model->toggleProtection();
  run(1ms);
  EXPECT_EQ(model->snapshot().stage, VpnConnectionStage::error);
  EXPECT_EQ(model->snapshot().detail, "Нет активных серверов");
  EXPECT_TRUE(model->offersErrorDetails());
}

}  // namespace
}  // namespace ostrevane::app
