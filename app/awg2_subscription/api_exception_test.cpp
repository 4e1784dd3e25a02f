/*
 * Tests the failure's text form and which code and status pairs count as transient. Also tests the
 * order of publicMessage's rules: status 429 first, then the code table, then status 422, then the
 * general sentence.
 */
#include "app/awg2_subscription/api_exception.h"

#include <gtest/gtest.h>

namespace ostrevane::app {
namespace {

TEST(Awg2ApiException, TextForm) {
  const Awg2ApiException e("activation_used", 404);
  EXPECT_EQ(e.toString(), "Awg2ApiException(activation_used, 404)");
  EXPECT_STREQ(e.what(), "Awg2ApiException(activation_used, 404)");
}

// The status decides: network_timeout is transient with 0 but not with 408, and
// invalid_server_response becomes transient with 503.
TEST(Awg2ApiException, IsTransient) {
  struct Case {
    const char* code;
    int status;
    bool transient;
  } cases[] = {
      {"network_unavailable", 0, true}, {"network_timeout", 0, true}, {"network_timeout", 408, false},
      {"invalid_server_response", 503, true}, {"x", 500, true}, {"x", 502, true}, {"x", 504, true},
      {"x", 501, false}, {"unauthorized", 401, false}, {"request_failed", 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(Awg2ApiException(c.code, c.status).isTransient(), c.transient) << c.code << c.status;
}

// activation_used appears with 429 and with 409, so only the status changes its sentence.
// bad_device_name is not in the table and falls to the 422 rule.
TEST(Awg2ApiException, PublicMessageRulesInOrder) {
  struct Case {
    const char* code;
    int status;
    const char* message;
  } cases[] = {
      {"activation_used", 429, "Слишком много запросов. Подождите минуту и попробуйте ещё раз."},
      {"activation_not_found", 404, "Ссылка активации не найдена."},
      {"activation_used", 409, "Эта ссылка уже использована на другом устройстве."},
      {"unauthorized", 401, "Доступ устройства отозван. Получите новую ссылку в личном кабинете."},
      {"activation_unavailable", 503, "Сервис временно не отвечает. Повторим подключение автоматически."},
      {"invalid_activation_link", 422, "Ссылка активации недействительна. Откройте подписку из личного кабинета ещё раз."},
      {"storage_unavailable", 0, "Не удалось сохранить подписку на устройстве. Перезапустите Ostrevane и попробуйте ещё раз."},
      {"request_cancelled", 0, "Операция отменена."},
      {"bad_device_name", 422,
       "Не удалось передать данные устройства. Обновите приложение и откройте подписку из личного кабинета ещё раз."},
      {"response_too_large", 0, "Не удалось обновить подписку. Попробуйте ещё раз."},
      {"request_failed", 500, "Не удалось обновить подписку. Попробуйте ещё раз."},
  };
  // The code is streamed so that a failing row names its case.
  for (const auto& c : cases) EXPECT_EQ(Awg2ApiException(c.code, c.status).publicMessage(), c.message) << c.code;
}

}  // namespace
}  // namespace ostrevane::app
