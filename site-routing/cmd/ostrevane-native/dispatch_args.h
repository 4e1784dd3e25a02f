#pragma once

// Argument decoders and value conversions shared by the broker's handlers.

#include <string>

#include <nlohmann/json.hpp>

#include "platform/base/error.h"

namespace ostrevane::native {

// An object; no arguments (null) give an empty object. Anything else: invalid_request
// "Недопустимые параметры".
[[nodiscard]] Result<nlohmann::json> argsMap(const nlohmann::json& args);
// A string; null gives "". Anything else: TextRequired().
[[nodiscard]] Result<std::string> argString(const nlohmann::json& args);
// invalid_request "Недопустимый текст запроса".
Error TextRequired();
// A deep copy of an argument object.
nlohmann::json cloneArgs(const nlohmann::json& args);
// Any status value as an object; anything that is not one gives an empty object.
nlohmann::json statusMap(const nlohmann::json& status);

// A string field of an object; absent or of another type reads as "".
std::string stringField(const nlohmann::json& object, const char* key);

// An answer the app shows as it is: the code and the user's text.
std::unexpected<Error> Refuse(std::string code, std::string message);
// storage_failed "Не удалось безопасно сохранить данные " followed by the platform word.
Error StorageFailed();

// A text that names the platform the user runs: "…" followed by the platform word.
std::string platformText(const char* before, const char* after = "");

}  // namespace ostrevane::native
