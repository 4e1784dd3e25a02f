/*
 * Tests the library controller against a store whose channel is faked. It covers restoring a
 * stored library and theme, merging a repeated configuration, announcing or taking back an import
 * according to its save, ordering writes, and refusing activation codes. Each save is held open as
 * a pending reply, so every test decides when and how each write ends.
 */
#include "app/main/root/library_controller.h"

#include <gtest/gtest.h>

#include "platform/toolkit/testing.h"

namespace ostrevane::app {
namespace {

using namespace std::chrono_literals;

AwgClientProfile profile(std::string id, std::string name, std::string payload) {
  return AwgClientProfile{.id = std::move(id), .name = std::move(name), .protocol = "awg", .settingsPayload = std::move(payload)};
}

struct Harness {
  FakeAppClock clock;
  FakeNativeChannels channels;
  // One pending reply per save call, in call order; completing one lets the controller continue.
  std::vector<Pending<ChannelReply>> saves;
  std::unique_ptr<ClientProfileStore> store;
  std::unique_ptr<LibraryController> controller;

  // stored answers the store's read; it defaults to null.
  explicit Harness(Json stored = nullptr) {
    toolkit::testing::EnsureApp();
    channels.Reply("ostrevane/session", "read", ChannelReply::Success(stored));
    channels.On("ostrevane/session", "save", [this](const Json&) {
      saves.emplace_back();
      return saves.back().task();
    });
    store = std::make_unique<ClientProfileStore>(channels, clock);
    controller = std::make_unique<LibraryController>(*store);
    controller->start();
    // Runs queued work so the restore has finished before any test body starts.
    DrainEvents();
  }
};

TEST(LibraryController, RestoresTheLibraryAndItsTheme) {
  ClientLibrary stored{.profiles = {profile("p1", "Берлин", "{}")}, .accentTheme = "graphite"};
  // The stored library reaches the store as its JSON text.
  Harness h(stored.toJson().dump());
  EXPECT_FALSE(h.controller->restoring());
  EXPECT_EQ(h.controller->library().profiles.size(), 1u);
  EXPECT_EQ(h.controller->accentTheme(), AppAccentTheme::graphite);
  // A theme name that no longer exists gives the default.
  Harness unknown(ClientLibrary{.accentTheme = "gone"}.toJson().dump());
  EXPECT_EQ(unknown.controller->accentTheme(), AppAccentTheme::ostrevane);
}

TEST(LibraryController, TheSameConfigurationTwiceKeepsOneProfileWithTheFirstId) {
  const ClientLibrary one = LibraryController::withProfile({}, profile("p1", "Первый", "{\"a\":1}"));
  // Equal payloads: the second import replaces the first, keeping id p1 but taking the name.
  const ClientLibrary two = LibraryController::withProfile(one, profile("p2", "Второй", "{\"a\":1}"));
  ASSERT_EQ(two.profiles.size(), 1u);
  EXPECT_EQ(two.profiles[0].id, "p1");
  EXPECT_EQ(two.profiles[0].name, "Второй");
  EXPECT_EQ(two.selectedProfileId, std::optional<std::string>("p1"));
  // A different payload adds a second profile and moves the selection to it.
  const ClientLibrary three = LibraryController::withProfile(two, profile("p3", "Третий", "{\"a\":2}"));
  EXPECT_EQ(three.profiles.size(), 2u);
  EXPECT_EQ(three.selectedProfileId, std::optional<std::string>("p3"));
}

TEST(LibraryController, ASavedImportIsAnnouncedAndAFailedOneTakenBack) {
  Harness h;
  std::vector<QString> messages;
  QObject::connect(h.controller.get(), &ApplicationPort::message, [&](const QString& text, bool) { messages.push_back(text); });
  // The returned task stays pending until the save's reply is completed below.
  Task<ImportOutcome> first = h.controller->handleImportResult(profile("p1", "Берлин", "{}"));
  DrainEvents();
  // The library shows the profile at once, before the write has ended.
  EXPECT_EQ(h.controller->library().profiles.size(), 1u);
  ASSERT_EQ(h.saves.size(), 1u);
  // Completing the pending save lets addProfile finish and send its message.
  h.saves[0].Complete(ChannelReply::Success());
  DrainEvents();
  ASSERT_TRUE(first.done());
  EXPECT_TRUE(first.result().has_value());
  EXPECT_EQ(messages, std::vector<QString>{QStringLiteral("Профиль добавлен")});

  Task<ImportOutcome> second = h.controller->handleImportResult(profile("p2", "Париж", "{\"b\":1}"));
  DrainEvents();
  EXPECT_EQ(h.controller->library().profiles.size(), 2u);
  ASSERT_EQ(h.saves.size(), 2u);
  // A failed write: the controller puts back the one-profile library and sends no message.
  h.saves[1].Complete(ChannelReply::Error("storage_write_failed", "x"));
  DrainEvents();
  ASSERT_TRUE(second.done());
  ASSERT_FALSE(second.result().has_value());
  // The store's own code, storage_write_failed, is replaced by storage_unavailable.
  EXPECT_EQ(std::get<Awg2ApiException>(second.result().error()).code(), "storage_unavailable");
  EXPECT_EQ(h.controller->library().profiles.size(), 1u);
  // Still only the first message: a failed import is reported through its outcome alone.
  EXPECT_EQ(messages.size(), 1u);
}

TEST(LibraryController, WritesLandInTheOrderOfTheChanges) {
  Harness h;
  // The import's task is not awaited, yet its save still runs, as the count below shows.
  h.controller->handleImportResult(profile("p1", "Берлин", "{}"));
  h.controller->setAccentTheme(AppAccentTheme::amber);
  DrainEvents();
  // The second write waits for the first.
  ASSERT_EQ(h.saves.size(), 1u);
  // Only after the first write ends does the theme write reach the channel.
  h.saves[0].Complete(ChannelReply::Success());
  DrainEvents();
  ASSERT_EQ(h.saves.size(), 2u);
  const auto calls = h.channels.CallsOf("ostrevane/session", "save");
  ASSERT_EQ(calls.size(), 2u);
  // The second call carries the theme name, so the theme write was the one that came second.
  EXPECT_NE(calls[1].arguments.dump().find("amber"), std::string::npos);
  EXPECT_EQ(h.controller->accentTheme(), AppAccentTheme::amber);
}

TEST(LibraryController, ActivationIsRefusedWithoutTheServiceClient) {
  Harness h;
  // A non-profile import is refused with a ready task, without reaching the store.
  Task<ImportOutcome> outcome = h.controller->handleImportResult(Awg2ActivationImport{"code"});
  DrainEvents();
  ASSERT_TRUE(outcome.done());
  // The refusal is an UnexpectedFailure, not a storage error.
  EXPECT_TRUE(std::holds_alternative<UnexpectedFailure>(outcome.result().error()));
}

}  // namespace
}  // namespace ostrevane::app
