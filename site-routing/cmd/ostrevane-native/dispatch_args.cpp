#include "site-routing/cmd/ostrevane-native/dispatch_args.h"

#include "ostrevane/build_settings.h"

namespace ostrevane::native {

Result<nlohmann::json> argsMap(const nlohmann::json& args) {
  if (args.is_null()) return nlohmann::json::object();
  if (!args.is_object()) return std::unexpected(Error::Public("invalid_request", "Недопустимые параметры"));
  return args;
}

Error TextRequired() { return Error::Public("invalid_request", "Недопустимый текст запроса"); }

Result<std::string> argString(const nlohmann::json& args) {
  if (args.is_null()) return std::string();
  if (!args.is_string()) return std::unexpected(TextRequired());
  return args.get<std::string>();
}

// The values are already decoded, so a copy of the value is the deep copy the encode-and-decode
// round trip would give. The copy recurses once per level; frames nest at most 64 levels.
nlohmann::json cloneArgs(const nlohmann::json& args) { return nlohmann::json(args); }

nlohmann::json statusMap(const nlohmann::json& status) {
  return status.is_object() ? status : nlohmann::json::object();
}

std::string stringField(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

std::unexpected<Error> Refuse(std::string code, std::string message) {
  return std::unexpected(Error::Public(std::move(code), std::move(message)));
}

Error StorageFailed() {
  return Error::Public("storage_failed", platformText("Не удалось безопасно сохранить данные "));
}

std::string platformText(const char* before, const char* after) {
  return std::string(before) + std::string(build::kPlatformWord) + after;
}

}  // namespace ostrevane::native
