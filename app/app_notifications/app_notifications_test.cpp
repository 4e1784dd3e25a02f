/*
 * Drives both services with a fake clock. It checks that `show` replaces the bar at once with a
 * fresh 4 s, that `enqueue` waits for the visible bar to expire, that dialogs are answered front
 * first, and that destroying `AppDialogs` answers false to a request still waiting.
 */
#include "app/app_notifications/app_notifications.h"

#include <gtest/gtest.h>

#include "platform/toolkit/testing.h"

namespace ostrevane::app {
namespace {

using namespace std::chrono_literals;

TEST(AppNotifications, ShowReplacesEnqueueWaitsAndBarsLeaveAfter4s) {
  toolkit::testing::EnsureApp();
  FakeAppClock clock;
  AppNotifications bars(clock);
  bars.show("Профиль добавлен");
  clock.Advance(3s);
  bars.show("Подписка удалена", true);
  EXPECT_EQ(bars.message().toStdString(), "Подписка удалена");
  EXPECT_TRUE(bars.error());
  // The replacement has its own 4 s.
  clock.Advance(3s);
  EXPECT_TRUE(bars.visible());
  bars.enqueue("Сохранено");
  EXPECT_EQ(bars.message().toStdString(), "Подписка удалена");
  // The first bar appeared at 0 s and was replaced at 3 s, which started a new 4 s timer. At 6 s
  // the replacement is still visible; at 7 s it expires and the queued "Сохранено" takes its
  // place.
  clock.Advance(1s);
  EXPECT_EQ(bars.message().toStdString(), "Сохранено");
  EXPECT_FALSE(bars.error());
  clock.Advance(4s);
  EXPECT_FALSE(bars.visible());
  // The queue is empty and no bar is visible, so `enqueue` presents immediately.
  bars.enqueue("Снова");
  EXPECT_TRUE(bars.visible());
}

TEST(AppDialogs, OneAtATimeAndAnAnswerForEveryRequest) {
  toolkit::testing::EnsureApp();
  auto dialogs = std::make_unique<AppDialogs>();
  Task<bool> first = dialogs->confirm({"Удалить?", "Текст", "Отмена", "Удалить"});
  // This request waits behind the first, so the dialog properties keep showing the first request.
  Task<bool> second = dialogs->confirm({"Второй", "", "Отмена", "Да"});
  EXPECT_EQ(dialogs->title().toStdString(), "Удалить?");
  dialogs->answer(true);
  EXPECT_EQ(dialogs->title().toStdString(), "Второй");
  // Events are drained before the task is read, so the completion has been delivered before `done`
  // is checked.
  DrainEvents();
  ASSERT_TRUE(first.done());
  EXPECT_TRUE(first.result());
  // Whoever still waits when the service goes hears "no".
  dialogs.reset();
  DrainEvents();
  ASSERT_TRUE(second.done());
  EXPECT_FALSE(second.result());
}

}  // namespace
}  // namespace ostrevane::app
