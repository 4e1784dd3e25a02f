// ostrevane/session: the UI application's profile library, stored as the text it sent after a
// check of its outer form.

#include "site-routing/cmd/ostrevane-native/dispatch.h"
#include "site-routing/cmd/ostrevane-native/dispatch_args.h"

namespace ostrevane::native {

namespace {

using nlohmann::json;

constexpr const char* kSession = "ostrevane/session";
constexpr std::size_t kMaxLibraryBytes = 8'388'608;

Error SaveFailed(const char* message) { return Error::Public("storage_failed", message); }

// Only the outer form is checked: an object whose format names the library and whose version is
// the number 2 (2.0 too, but never the text "2").
bool IsLibrary(const std::string& text) {
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return false;
  auto format = value.find("format");
  auto version = value.find("version");
  return format != value.end() && format->is_string() && *format == "ostrevane-client-library" &&
         version != value.end() && version->is_number() && *version == 2;
}

Result<json> Read(Broker& broker) {
  auto library = broker.store->Read([](const UserState& state) { return state.library; });
  // A first state that could not be written left nothing to decrypt: that is a failure to store.
  if (!library && !IsUnreadableState(library.error())) return std::unexpected(StorageFailed());
  if (!library) {
    return std::unexpected(Error::Public(
        "storage_read_failed",
        platformText("Не удалось расшифровать сохранённые профили ", ". Данные не перезаписаны.")));
  }
  return *library ? json(**library) : json(nullptr);
}

Result<json> Save(Broker& broker, const json& raw) {
  auto text = argString(raw);
  if (!text) return std::unexpected(text.error());
  if (text->size() > kMaxLibraryBytes) return std::unexpected(SaveFailed("Слишком большой список профилей"));
  if (!IsLibrary(*text)) return std::unexpected(SaveFailed("Неверный формат профилей"));
  auto changed = broker.store->Change([&](UserState& state) {
    state.library = std::move(*text);
    return Ok();
  });
  if (!changed) return std::unexpected(SaveFailed("Не удалось безопасно сохранить профили"));
  return json(nullptr);
}

Result<json> Clear(Broker& broker) {
  auto changed = broker.store->Change([](UserState& state) {
    state.library.reset();
    return Ok();
  });
  if (!changed) {
    return std::unexpected(Error::Public("storage_failed", platformText("Не удалось безопасно сохранить данные ")));
  }
  return json(nullptr);
}

}  // namespace

void RegisterSessionHandlers(Broker& broker) {
  Broker* b = &broker;
  broker.dispatcher.Register(kSession, "read", [b](const ContextPtr&, const json&) { return Read(*b); });
  broker.dispatcher.RegisterText(kSession, "save", [b](const ContextPtr&, const json& args) { return Save(*b, args); });
  broker.dispatcher.Register(kSession, "clear", [b](const ContextPtr&, const json&) { return Clear(*b); });
}

}  // namespace ostrevane::native
