/*
 * Turns the desktop shell's answer to a pickConfig request into a ConfigPickResult; pick sends the
 * request and completes its task with fromReply once the shell replies, however long that takes.
 */
#include "app/client_core/picker/config_file_picker.h"

#include "app/support/json_values.h"
#include "app/support/text.h"

namespace ostrevane::app {

namespace {

constexpr char kDefaultName[] = "VPN-профиль.conf";

}  // namespace

ConfigPickResult ConfigFilePicker::fromReply(const ChannelReply& reply) {
  switch (reply.kind) {
    case ChannelReply::Kind::kError:
      return std::unexpected(ConfigPickError{ConfigPickError::Kind::kChannel, reply.code, reply.message});
    case ChannelReply::Kind::kMissingHandler:
      return std::unexpected(ConfigPickError{ConfigPickError::Kind::kMissingHandler, "missing_handler", ""});
    case ChannelReply::Kind::kSuccess:
      break;
  }
  // A null value is the cancelled dialog, a success without a file.
  if (reply.value.is_null()) return std::optional<ConfigFileSelection>{};
  static const Json kEmpty = Json::object();
  // Any other non-object value is read as an empty object, so it ends as an empty file.
  const Json& answer = reply.value.is_object() ? reply.value : kEmpty;
  ConfigFileSelection selection{trimmedText(answer, "name"), textForm(member(answer, "content")).value_or("")};
  // Only the blank test uses trimmed content; the stored content keeps its white space.
  if (trimText(selection.content).empty()) {
    return std::unexpected(ConfigPickError{ConfigPickError::Kind::kEmptyFile, "empty_file", "Выбранный файл пуст"});
  }
  if (selection.name.empty()) selection.name = kDefaultName;
  return std::optional(std::move(selection));
}

Task<ConfigPickResult> ConfigFilePicker::pick() {
  Pending<ConfigPickResult> pending;
  channels_.Invoke("ostrevane/files", "pickConfig", nullptr).Then([pending](const ChannelReply& reply) {
    pending.Complete(fromReply(reply));
  });
  return pending.task();
}

}  // namespace ostrevane::app
