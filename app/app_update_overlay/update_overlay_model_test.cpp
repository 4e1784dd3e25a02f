/*
 * Table-checks the card texts for each stage and the rounding of the percentage. It then drives a
 * model through `setState` and `setKeyboardOpen` to check when the card is offered and shown and
 * how often `reservedHeightChanged` fires. Finally it checks the dismiss rule, the two-row
 * threshold, the bottom offsets and that each action emits its own signal.
 */
#include "app/app_update_overlay/update_overlay_model.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace ostrevane::app {
namespace {

// Builds an offer for version "1.2.0" with progress 0, no message and not dismissed.
UpdateBannerState offer(UpdateStage stage, bool mandatory = false, std::optional<std::string> size = std::nullopt) {
  return {stage, UpdateOfferInfo{"1.2.0", mandatory, std::move(size)}, 0, std::nullopt, false};
}

TEST(UpdateOverlay, TextsByStage) {
  struct Case {
    UpdateBannerState state;
    const char* title;
    const char* subtitle;
    const char* button;
    const char* trailing;
  } const cases[] = {
      {offer(UpdateStage::available), "Доступно обновление 1.2.0", "Готово к установке", "Обновить", ""},
      {offer(UpdateStage::available, false, "48 МБ"), "Доступно обновление 1.2.0", "48 МБ", "Обновить", ""},
      {offer(UpdateStage::downloading), "Скачиваем обновление 1.2.0", "Загружаем установщик", "", "0%"},
      {offer(UpdateStage::downloaded), "Обновление готово 1.2.0", "Готово к установке", "Установить", ""},
      {offer(UpdateStage::installing), "Откройте установщик 1.2.0", "Подтвердите установку в Linux", "", "Ожидаем"},
      {offer(UpdateStage::error), "Не удалось обновиться 1.2.0", "Попробуйте ещё раз", "Повторить", ""},
      {{UpdateStage::error, UpdateOfferInfo{"1.2.0"}, 0, "Нет места", false}, "Не удалось обновиться 1.2.0", "Нет места",
       "Повторить", ""},
  };
  // The installing case expects "Linux", so this table holds only while `build::kPlatformWord` has
  // that value.
  for (const auto& c : cases) {
    const UpdateCardTexts texts = updateCardTexts(c.state);
    EXPECT_EQ(texts.title.toStdString(), c.title);
    // The title is streamed alongside each check so a failure names its case.
    EXPECT_EQ(texts.subtitle.toStdString(), c.subtitle) << c.title;
    EXPECT_EQ(texts.buttonLabel.toStdString(), c.button) << c.title;
    EXPECT_EQ(texts.trailingText.toStdString(), c.trailing) << c.title;
  }
  EXPECT_EQ(updatePercentText(0.4).toStdString(), "40%");
  EXPECT_EQ(updatePercentText(0.996).toStdString(), "100%");
  EXPECT_EQ(updatePercentText(1.7).toStdString(), "100%");
  EXPECT_EQ(updatePercentText(-0.2).toStdString(), "0%");
}

TEST(UpdateOverlay, OfferDismissAndReservedHeight) {
  UpdateOverlayModel model;
  QSignalSpy reserved(&model, &UpdateOverlayModel::reservedHeightChanged);
  EXPECT_FALSE(model.shown());
  // Neither a checking stage with info nor an available stage without info counts as offered.
  model.setState(offer(UpdateStage::checking));
  EXPECT_FALSE(model.offered());
  model.setState({UpdateStage::available, std::nullopt, 0, std::nullopt, false});
  EXPECT_FALSE(model.offered());
  model.setState(offer(UpdateStage::available));
  EXPECT_TRUE(model.shown());
  EXPECT_EQ(model.reservedHeight(), 120);
  // A change that keeps the card shown does not announce a new height.
  model.setState(offer(UpdateStage::downloading));
  // The first signal came when the available offer was shown (0 to 120). Moving to downloading
  // keeps the height at 120, so the count stays at 1.
  EXPECT_EQ(reserved.count(), 1);
  // The on-screen keyboard hides the card.
  model.setKeyboardOpen(true);
  EXPECT_FALSE(model.shown());
  EXPECT_EQ(model.reservedHeight(), 0);
  model.setKeyboardOpen(false);
  UpdateBannerState postponed = offer(UpdateStage::available);
  postponed.dismissed = true;
  model.setState(postponed);
  EXPECT_EQ(model.reservedHeight(), 0);
  // The keyboard opening dropped the height to 0 (count 2), closing it restored 120 (count 3), and
  // the dismissed offer dropped it to 0 again (count 4).
  EXPECT_EQ(reserved.count(), 4);
}

TEST(UpdateOverlay, PostponeRuleLayoutAndPlacement) {
  UpdateOverlayModel model;
  for (UpdateStage stage : {UpdateStage::available, UpdateStage::downloading, UpdateStage::downloaded,
                            UpdateStage::installing, UpdateStage::error}) {
    // Alternating mandatory and non-mandatory offers makes every `setState` a real change, so each
    // check sees freshly derived values.
    model.setState(offer(stage, /*mandatory=*/true));
    EXPECT_FALSE(model.dismissible()) << static_cast<int>(stage);
    model.setState(offer(stage));
    // A non-mandatory offer is dismissible except while downloading or installing.
    const bool expected = stage != UpdateStage::downloading && stage != UpdateStage::installing;
    EXPECT_EQ(model.dismissible(), expected) << static_cast<int>(stage);
  }
  model.setState(offer(UpdateStage::available));
  EXPECT_TRUE(model.twoRows(300));
  EXPECT_FALSE(model.twoRows(310));
  model.setState(offer(UpdateStage::downloading));
  EXPECT_FALSE(model.twoRows(300));  // no button, one row
  // The pairs without an inset check the floor of 12 and padding that exceeds it. The pairs with
  // an inset check the 7 minimum gap plus 8.
  EXPECT_EQ(UpdateOverlayModel::bottomOffset(0, 0), 12);
  EXPECT_EQ(UpdateOverlayModel::bottomOffset(72, 0), 87);
  EXPECT_EQ(UpdateOverlayModel::bottomOffset(0, 20), 20);
  EXPECT_EQ(UpdateOverlayModel::bottomOffset(72, 10), 90);

  QSignalSpy primary(&model, &UpdateOverlayModel::primaryActionRequested);
  QSignalSpy dismiss(&model, &UpdateOverlayModel::dismissRequested);
  // Both actions only emit signals; the model's state is untouched.
  model.primary();
  model.dismiss();
  EXPECT_EQ(primary.count(), 1);
  EXPECT_EQ(dismiss.count(), 1);
}

}  // namespace
}  // namespace ostrevane::app
