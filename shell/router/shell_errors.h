/*
 * Codes are not unique: two constants share native_host_unavailable and differ only in text, and
 * app_closing and native_host_closed share one text. A caller or test that must tell two cases
 * apart has to compare both fields.
 */
#pragma once

// The error answers the shell itself gives the UI application: a snake-case code and the Russian
// sentence shown to the user.

#include <string_view>

namespace ostrevane::shell {

// Both views refer to string literals, which live for the whole program.
struct ShellError {
  std::string_view code;
  std::string_view message;
};

inline constexpr ShellError kAppClosing{"app_closing", "Приложение завершает работу."};
inline constexpr ShellError kNativeHostBusy{"native_host_busy", "Дождитесь завершения текущей операции."};
inline constexpr ShellError kFilePickerBusy{"file_picker_busy", "Выбор файла уже открыт."};
// Expected when a request cannot be sent, while kNativeHostFailed below is expected when a sweep
// fails calls after the host has failed.
inline constexpr ShellError kNativeHostUnreachable{
    "native_host_unavailable", "Не удалось обратиться к службе подключения. Перезапустите приложение."};
inline constexpr ShellError kNativeHostFailed{"native_host_unavailable",
                                              "Служба подключения недоступна. Перезапустите приложение."};
inline constexpr ShellError kNativeHostTimeout{"native_host_timeout", "Операция заняла слишком много времени."};
inline constexpr ShellError kNativeHostError{"native_host_error", "Не удалось выполнить операцию."};
inline constexpr ShellError kNativeResponseInvalid{"native_response_invalid",
                                                   "Получен некорректный ответ службы подключения."};
inline constexpr ShellError kNativeHostClosed{"native_host_closed", "Приложение завершает работу."};

}  // namespace ostrevane::shell
