/*
 * Checks that the outcome of read() decides whether later saves reach the native channel, and that
 * save sends the library's compact JSON text and passes the channel's errors on unchanged. A fake
 * clock and fake channels drive each read answer, including one that arrives too late.
 */
#include "app/client_core/store/profile_store.h"

#include <gtest/gtest.h>

#include "app/async/async.h"
#include "app/native_platform/testing/fake_native_channels.h"
#include "platform/toolkit/testing.h"

namespace ostrevane::app {
namespace {

using namespace std::chrono_literals;

// The smallest library of the right format; its selected id "a" tells it apart from the empty
// library that every failure returns.
const char kLibrary[] =
    R"({"format":"ostrevane-client-library","version":2,"selectedProfileId":"a","profiles":[]})";

// A library of the right format whose selected id is a list nested far deeper than any stack
// could recurse through.
std::string deeplyNestedLibrary() {
  // Deep enough to exhaust the stack of any recursive reader; the depth check must reject it
  // first.
  constexpr std::size_t kDepth = 1'000'000;
  return R"({"format":"ostrevane-client-library","version":2,"selectedProfileId":)" + std::string(kDepth, '[') +
         std::string(kDepth, ']') + R"(,"profiles":[]})";
}

struct ReadCase {
  const char* name;
  // Takes the clock so that a case can answer after a delay.
  std::function<Task<ChannelReply>(AppClock&)> answer;
  bool savesAllowed;
};

TEST(ClientProfileStoreTest, ReadOutcomesDecideWhetherSavesAreAllowed) {
  toolkit::testing::EnsureApp();
  const ReadCase cases[] = {
      {"nothing stored", [](AppClock&) { return Task<ChannelReply>::Ready(ChannelReply::Success(nullptr)); }, true},
      {"blank text", [](AppClock&) { return Task<ChannelReply>::Ready(ChannelReply::Success(" \n ")); }, true},
      {"readable library", [](AppClock&) { return Task<ChannelReply>::Ready(ChannelReply::Success(kLibrary)); }, true},
      {"the number 5", [](AppClock&) { return Task<ChannelReply>::Ready(ChannelReply::Success("5")); }, false},
      {"a list", [](AppClock&) { return Task<ChannelReply>::Ready(ChannelReply::Success("[]")); }, false},
      {"not JSON", [](AppClock&) { return Task<ChannelReply>::Ready(ChannelReply::Success("{")); }, false},
      {"a value nested too deeply",
       [](AppClock&) { return Task<ChannelReply>::Ready(ChannelReply::Success(deeplyNestedLibrary())); }, false},
      {"another format",
       [](AppClock&) { return Task<ChannelReply>::Ready(ChannelReply::Success(R"({"format":"other","version":2})")); },
       false},
      {"error answer",
       [](AppClock&) {
         return Task<ChannelReply>::Ready(ChannelReply::Error("storage_read_failed", "Не удалось расшифровать"));
       },
       false},
      {"no native side", [](AppClock&) { return Task<ChannelReply>::Ready(ChannelReply::Missing()); }, false},
      {"answer after 3 s",
       [](AppClock& clock) {
         Pending<ChannelReply> late;
         clock.Start(3000ms, [late] { late.Complete(ChannelReply::Success(kLibrary)); });
         return late.task();
       },
       false},
  };
  for (const auto& c : cases) {
    FakeAppClock clock;
    FakeNativeChannels channels;
    channels.On("ostrevane/session", "read", [&](const Json&) { return c.answer(clock); });
    channels.Reply("ostrevane/session", "save", ChannelReply::Success());
    ClientProfileStore store(channels, clock);
    auto library = store.read();
    // 3500 ms passes both the deadline and the late answer at 3000 ms, so every case has finished.
    clock.Advance(3500ms);
    ASSERT_TRUE(library.done()) << c.name;
    if (std::string(c.name) == "readable library") {
      EXPECT_EQ(library.result().selectedProfileId, std::optional<std::string>("a"));
    } else {
      EXPECT_EQ(library.result(), ClientLibrary{}) << c.name;
    }
    // An empty library is saved either way; only the read outcome decides whether it goes out.
    auto saved = store.save(ClientLibrary{});
    DrainEvents();
    ASSERT_TRUE(saved.done()) << c.name;
    EXPECT_EQ(saved.result().has_value(), c.savesAllowed) << c.name;
    if (!c.savesAllowed) {
      EXPECT_EQ(saved.result().error(), (StoreError{"read_failed", storeRestartMessage()})) << c.name;
      // A refused save must never reach the native side, or an unreadable library could be
      // overwritten.
      EXPECT_TRUE(channels.CallsOf("ostrevane/session", "save").empty()) << c.name;
    }
  }
}

TEST(ClientProfileStoreTest, SaveSendsTheCompactLibraryTextAndPassesErrorsOn) {
  toolkit::testing::EnsureApp();
  FakeAppClock clock;
  FakeNativeChannels channels;
  // Nothing stored allows saves, so the error checked below comes from the channel and not from
  // the refusal.
  channels.Reply("ostrevane/session", "read", ChannelReply::Success(nullptr));
  channels.Reply("ostrevane/session", "save", ChannelReply::Error("storage_failed", "Не удалось безопасно сохранить профили"));
  ClientProfileStore store(channels, clock);
  store.read();
  DrainEvents();
  auto saved = store.save(ClientLibrary{.selectedProfileId = "x"});
  DrainEvents();
  EXPECT_EQ(saved.result().error(), (StoreError{"storage_failed", "Не удалось безопасно сохранить профили"}));
  auto sent = channels.CallsOf("ostrevane/session", "save");
  ASSERT_EQ(sent.size(), 1u);
  // The sent text matches the default dump of the same library.
  EXPECT_EQ(sent[0].arguments, ClientLibrary{.selectedProfileId = "x"}.toJson().dump());
  // The message names the build's platform word, which is Linux in this test build.
  EXPECT_NE(storeRestartMessage().find("Linux"), std::string::npos);
}

}  // namespace
}  // namespace ostrevane::app
