/*
 * Loads and saves the profile library over the "ostrevane/session" native channel. read() marks
 * reads as failed first and clears the mark only for nothing stored or for a decodable library, so
 * every other outcome refuses later saves. save() sends the library as compact JSON text and turns
 * the channel's answer into success or a StoreError.
 */
#include "app/client_core/store/profile_store.h"

#include "app/async/async.h"
#include "app/support/json_values.h"
#include "app/support/text.h"
#include "ostrevane/build_settings.h"

namespace ostrevane::app {

namespace {

constexpr char kChannel[] = "ostrevane/session";

bool blank(const std::string& text) { return trimText(text).empty(); }

}  // namespace

std::string storeRestartMessage() {
  return "Не удалось прочитать защищённое хранилище " + std::string(build::kPlatformWord) + ". Перезапустите приложение.";
}

Task<ClientLibrary> ClientProfileStore::read() {
  // Set before the call, so a missing answer, a late answer, an error answer or an unreadable
  // value all leave saves refused.
  readFailed_ = true;
  return readFrom(this, WithDeadline(channels_.Invoke(kChannel, "read", nullptr), kReadDeadline, clock_));
}

// The store lives as long as the application controller, which outlives its reads.
Task<ClientLibrary> ClientProfileStore::readFrom(ClientProfileStore* store, Task<std::optional<ChannelReply>> answer) {
  std::optional<ChannelReply> reply = co_await answer;
  // Per the tests, an answer after the 2 s deadline ends up here as well.
  if (!reply || !reply->ok()) co_return ClientLibrary{};
  // Null or blank text means nothing is stored yet: the empty library is correct, and saves may
  // overwrite it.
  if (reply->value.is_null() || (reply->value.is_string() && blank(reply->value.get<std::string>()))) {
    store->readFailed_ = false;
    co_return ClientLibrary{};
  }
  // A non-text value, such as a number, counts as unreadable.
  if (!reply->value.is_string()) co_return ClientLibrary{};
  // Read with the nesting limit of every other outside text: the library's readers turn nested
  // values back into text recursively, so a deep value would crash every start.
  std::optional<Json> decoded = parseJsonText(reply->value.get<std::string>());
  if (!decoded || !decoded->is_object()) co_return ClientLibrary{};
  auto library = ClientLibrary::fromJson(*decoded);
  // A value of another format is rejected here, so saves stay refused.
  if (!library) co_return ClientLibrary{};
  store->readFailed_ = false;
  co_return *library;
}

Task<std::expected<Done, StoreError>> ClientProfileStore::save(ClientLibrary library) {
  using Outcome = std::expected<Done, StoreError>;
  // The refusal is ready at once and the channel is never called.
  if (readFailed_) return Task<Outcome>::Ready(std::unexpected(StoreError{"read_failed", storeRestartMessage()}));
  Pending<Outcome> pending;
  // The error handler replace substitutes invalid UTF-8 in user text instead of throwing while
  // dumping.
  channels_.Invoke(kChannel, "save", library.toJson().dump(-1, ' ', false, Json::error_handler_t::replace))
      .Then([pending](const ChannelReply& reply) {
        switch (reply.kind) {
          case ChannelReply::Kind::kSuccess: pending.Complete(Done{}); break;
          case ChannelReply::Kind::kError: pending.Complete(std::unexpected(StoreError{reply.code, reply.message})); break;
          // The refusal has no native side, so its message is left empty.
          case ChannelReply::Kind::kMissingHandler:
            pending.Complete(std::unexpected(StoreError{"missing_handler", ""}));
            break;
        }
      });
  return pending.task();
}

}  // namespace ostrevane::app
