/*
 * Checks the tap gating by stage and busy flag, that release clears a press after the stage has
 * changed, the tactile press's lack of feedback, the accessible labels and the stage classes.
 */
#include "app/power_ring/power_ring_controller.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace ostrevane::app {
namespace {

using S = RingStage;

TEST(PowerRingController, TapAcceptanceByStageAndBusyFlag) {
  struct Row {
    S stage;
    bool allowBusyTap;
    bool accepted;
  };
  // Idle and connected stages always accept taps; the transitional ones accept only with
  // allowBusyTap.
  const Row rows[] = {
      {S::disconnected, false, true}, {S::connected, false, true},   {S::ready, false, true},
      {S::error, false, true},        {S::preparing, false, false},  {S::bootstrap, false, false},
      {S::routing, false, false},     {S::disconnecting, false, false}, {S::preparing, true, true},
      {S::routing, true, true},       {S::disconnecting, true, true},   {S::disconnected, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(row.stage) << " busy tap " << row.allowBusyTap);
    PowerRingController ring;
    ring.setStage(static_cast<int>(row.stage));
    ring.setAllowBusyTap(row.allowBusyTap);
    QSignalSpy tapped(&ring, &PowerRingController::tapped);
    QSignalSpy haptic(&ring, &PowerRingController::haptic);
    EXPECT_EQ(ring.acceptsTap(), row.accepted);
    ring.pressClassic();
    EXPECT_EQ(ring.pressed(), row.accepted);
    ring.release();
    ring.tap();
    EXPECT_EQ(tapped.count(), row.accepted ? 1 : 0);
    // Two haptics mean one selection click from pressClassic and one medium impact from tap.
    EXPECT_EQ(haptic.count(), row.accepted ? 2 : 0);  // selection click on press, medium impact on tap
  }
}

TEST(PowerRingController, ReleaseClearsAPressEvenAfterTheStageTurnedBusy) {
  PowerRingController ring;
  ring.setStage(static_cast<int>(S::connected));
  ring.pressClassic();
  ASSERT_TRUE(ring.pressed());
  // The press survives the change to a busy stage until release clears it.
  ring.setStage(static_cast<int>(S::disconnecting));
  ASSERT_FALSE(ring.acceptsTap());
  ring.release();
  EXPECT_FALSE(ring.pressed());
  ring.setPressed(true);  // setting still needs accepted taps
  EXPECT_FALSE(ring.pressed());
}

TEST(PowerRingController, TactilePressHasNoPulseAndLabelsFollowTheStage) {
  PowerRingController ring;
  QSignalSpy pulse(&ring, &PowerRingController::pulseRestarted);
  QSignalSpy haptic(&ring, &PowerRingController::haptic);
  ring.pressTactile();
  EXPECT_TRUE(ring.pressed());
  EXPECT_EQ(pulse.count(), 0);
  EXPECT_EQ(haptic.count(), 0);
  // The label moves through connect, connecting and disconnect as the stage goes idle, bootstrap,
  // ready.
  EXPECT_EQ(ring.accessibleLabel(), "Подключить VPN");
  ring.setStage(static_cast<int>(S::bootstrap));
  EXPECT_EQ(ring.accessibleLabel(), "Подключение");
  ring.setStage(static_cast<int>(S::ready));
  EXPECT_EQ(ring.accessibleLabel(), "Отключить VPN");
}

TEST(RingStage, Classes) {
  EXPECT_TRUE(IsTransitional(S::disconnecting));
  EXPECT_FALSE(IsActive(S::disconnecting));
  EXPECT_FALSE(IsConnecting(S::disconnecting));
  EXPECT_TRUE(IsActive(S::ready));
  EXPECT_FALSE(IsTransitional(S::ready));
  // 42 is not a stage, so it maps to disconnected.
  EXPECT_EQ(RingStageOf(42), S::disconnected);
}

}  // namespace
}  // namespace ostrevane::app
