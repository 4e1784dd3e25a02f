/*
 * Implements the service failure. The constructor builds the text returned by toString and what
 * once. isTransient decides whether a retry is worth it, and publicMessage picks the user sentence
 * from the status and a table of codes.
 */
#include "app/awg2_subscription/api_exception.h"

#include <string_view>
#include <utility>

namespace ostrevane::app {

namespace {

constexpr std::string_view kServiceBusy = "Сервис временно не отвечает. Повторим подключение автоматически.";
constexpr std::string_view kInvalidLink =
    "Ссылка активации недействительна. Откройте подписку из личного кабинета ещё раз.";

struct CodeMessage {
  std::string_view code;
  std::string_view message;
};

// Searched in order by publicMessage; codes that share a sentence point at the same constant.
constexpr CodeMessage kMessages[] = {
    {"activation_not_found", "Ссылка активации не найдена."},
    {"activation_expired", "Срок действия ссылки истёк. Получите новую ссылку в личном кабинете."},
    {"activation_used", "Эта ссылка уже использована на другом устройстве."},
    {"activation_superseded", "Ссылка заменена новой. Откройте подписку из личного кабинета ещё раз."},
    {"device_limit_reached", "Достигнут лимит устройств для этой подписки."},
    {"subscription_inactive", "Подписка сейчас не активна."},
    {"unauthorized", "Доступ устройства отозван. Получите новую ссылку в личном кабинете."},
    {"manifest_unavailable", kServiceBusy},
    {"activation_unavailable", kServiceBusy},
    {"subscription_not_found", "Подписка не найдена. Откройте личный кабинет и проверьте оплату."},
    {"invalid_activation_code", kInvalidLink},
    {"invalid_activation_link", kInvalidLink},
    {"profiles_not_ready", "Подписка активирована, но серверы ещё не подготовили профиль. Попробуйте обновить позже."},
    {"network_unavailable", "Не удалось связаться с сервером. Проверьте интернет и попробуйте ещё раз."},
    {"network_timeout", "Сервер не ответил вовремя. Попробуйте ещё раз."},
    {"invalid_server_response", "Сервер вернул некорректный ответ. Попробуйте позже."},
    {"device_identity_unavailable", "Не удалось определить устройство. Перезапустите приложение и попробуйте ещё раз."},
    {"storage_unavailable", "Не удалось сохранить подписку на устройстве. Перезапустите Ostrevane и попробуйте ещё раз."},
    {"request_cancelled", "Операция отменена."},
};

}  // namespace

// The text is built once, so what() returns a pointer that stays valid for the object's life.
Awg2ApiException::Awg2ApiException(std::string code, int httpStatus)
    : code_(std::move(code)),
      httpStatus_(httpStatus),
      text_("Awg2ApiException(" + code_ + ", " + std::to_string(httpStatus) + ")") {}

bool Awg2ApiException::isTransient() const {
  // The two network codes are transient only without a status; network_timeout with 408 is not.
  if (httpStatus_ == 0 && (code_ == "network_unavailable" || code_ == "network_timeout")) return true;
  // 501 and every other status are not retried.
  return httpStatus_ == 500 || httpStatus_ == 502 || httpStatus_ == 503 || httpStatus_ == 504;
}

std::string Awg2ApiException::publicMessage() const {
  // Checked before the table, so activation_used with 429 still gets the rate-limit sentence.
  if (httpStatus_ == 429) return "Слишком много запросов. Подождите минуту и попробуйте ещё раз.";
  for (const auto& entry : kMessages) {
    if (entry.code == code_) return std::string(entry.message);
  }
  // Reached only by codes missing from the table; invalid_activation_link with 422 keeps its table
  // sentence.
  if (httpStatus_ == 422) {
    return "Не удалось передать данные устройства. Обновите приложение и откройте подписку из личного кабинета ещё раз.";
  }
  // Any other case, for example response_too_large with 0 or request_failed with 500.
  return "Не удалось обновить подписку. Попробуйте ещё раз.";
}

}  // namespace ostrevane::app
