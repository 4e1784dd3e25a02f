/*
 * Tests ConfigFilePicker: a table maps each kind of shell reply to its result, and a fake channel
 * checks that pick waits for a reply with no deadline.
 */
#include "app/client_core/picker/config_file_picker.h"

#include <gtest/gtest.h>

#include "app/async/clock.h"
#include "app/native_platform/testing/fake_native_channels.h"
#include "platform/toolkit/testing.h"

namespace ostrevane::app {
namespace {

using Kind = ConfigPickError::Kind;

TEST(ConfigFilePicker, ReadsTheShellsAnswer) {
  struct Case {
    const char* name;
    ChannelReply reply;
    ConfigPickResult result;
  } cases[] = {
      {"cancelled", ChannelReply::Success(nullptr), std::optional<ConfigFileSelection>{}},
      {"file", ChannelReply::Success(Json::parse(R"({"name":" office.conf ","content":"  [Interface]\n"})")),
       std::optional(ConfigFileSelection{"office.conf", "  [Interface]\n"})},
      {"no name", ChannelReply::Success(Json::parse(R"({"content":"[Interface]"})")),
       std::optional(ConfigFileSelection{"VPN-профиль.conf", "[Interface]"})},
      {"blank", ChannelReply::Success(Json::parse(R"({"name":"a.conf","content":" \n\t"})")),
       std::unexpected(ConfigPickError{Kind::kEmptyFile, "empty_file", "Выбранный файл пуст"})},
      {"no content", ChannelReply::Success(Json::parse(R"({"name":"a.conf"})")),
       std::unexpected(ConfigPickError{Kind::kEmptyFile, "empty_file", "Выбранный файл пуст"})},
      {"not an object", ChannelReply::Success(5),
       std::unexpected(ConfigPickError{Kind::kEmptyFile, "empty_file", "Выбранный файл пуст"})},
      {"shell error", ChannelReply::Error("file_too_large", "Файл конфигурации слишком большой"),
       std::unexpected(ConfigPickError{Kind::kChannel, "file_too_large", "Файл конфигурации слишком большой"})},
      {"no shell", ChannelReply::Missing(),
       std::unexpected(ConfigPickError{Kind::kMissingHandler, "missing_handler", ""})},
  };
  // Covered: cancel, a padded name that is trimmed while padded content is kept, a missing name
  // taking the default, blank or missing content and a non-object value all failing as empty, a
  // shell error passed through, and no handler.
  for (const auto& c : cases) EXPECT_EQ(ConfigFilePicker::fromReply(c.reply), c.result) << c.name;
}

TEST(ConfigFilePicker, AsksTheShellAndWaitsWithoutDeadline) {
  toolkit::testing::EnsureApp();
  FakeNativeChannels channels;
  Pending<ChannelReply> answer;
  // The handler returns a task that stays pending until the test completes it.
  channels.On("ostrevane/files", "pickConfig", [&](const Json&) { return answer.task(); });
  ConfigFilePicker picker(channels);
  auto picked = picker.pick();
  DrainEvents();
  // Draining events does not finish the pick while the shell has not answered, showing no deadline
  // applies.
  EXPECT_FALSE(picked.done());
  // The request is sent once, before any answer.
  ASSERT_EQ(channels.CallsOf("ostrevane/files", "pickConfig").size(), 1u);
  answer.Complete(ChannelReply::Success(Json::parse(R"({"name":"a.conf","content":"x"})")));
  DrainEvents();
  ASSERT_TRUE(picked.done());
  EXPECT_EQ(picked.result(), ConfigPickResult(std::optional(ConfigFileSelection{"a.conf", "x"})));
}

}  // namespace
}  // namespace ostrevane::app
