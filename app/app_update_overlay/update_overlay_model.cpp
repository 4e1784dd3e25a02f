/*
 * Turns the update controller's banner state into card texts and layout numbers. `updateCardTexts`
 * picks the title, subtitle, button and trailing text by stage, then appends the version when
 * offer info is present. `UpdateOverlayModel` caches those texts and rebuilds them on every change
 * through `update`. `update` always emits `changed` and emits `reservedHeightChanged` only when
 * the covered height moves. `offered`, `shown` and `dismissible` are derived from the state and
 * the keyboard flag on each read.
 */
#include "app/app_update_overlay/update_overlay_model.h"

#include <algorithm>
#include <cmath>

#include "ostrevane/build_settings.h"

namespace ostrevane::app {

namespace {

QString orElse(const std::optional<std::string>& text, const char* fallback) {
  // An empty string counts as missing. For example, a `sizeLabel` of "" gives the fallback text.
  return text && !text->empty() ? QString::fromStdString(*text) : QString::fromUtf8(fallback);
}

}  // namespace

QString updatePercentText(double progress) {
  // The clamp comes after scaling. So 0.996 becomes 99.6, which rounds to 100; 1.7 becomes 170,
  // clamped to 100; and -0.2 becomes 0.
  const double percent = std::clamp(progress * 100, 0.0, 100.0);
  return QString::number(static_cast<int>(std::lround(percent))) + QLatin1Char('%');
}

UpdateCardTexts updateCardTexts(const UpdateBannerState& state) {
  // The size comes only from the offer info, so without info every stage uses its fallback
  // subtitle.
  const std::optional<std::string> size = state.info ? state.info->sizeLabel : std::nullopt;
  UpdateCardTexts texts;
  switch (state.stage) {
    case UpdateStage::available:
      texts = {"Доступно обновление", orElse(size, "Готово к установке"), "Обновить", "download", {}};
      break;
    case UpdateStage::downloading:
      // No button label here, so `hasButton` is false and `twoRows` returns false. The trailing
      // text carries the percentage instead.
      texts = {"Скачиваем обновление", orElse(size, "Загружаем установщик"), {}, {}, updatePercentText(state.downloadProgress)};
      break;
    case UpdateStage::downloaded:
      texts = {"Обновление готово", orElse(size, "Готово к установке"), "Установить", "systemUpdate", {}};
      break;
    case UpdateStage::installing:
      // The platform word is a build setting: the installer is confirmed in this system's dialog.
      texts = {"Откройте установщик",
               QStringLiteral("Подтвердите установку в ") + QString::fromUtf8(build::kPlatformWord.data(), build::kPlatformWord.size()),
               {}, {}, "Ожидаем"};
      break;
    case UpdateStage::error:
      texts = {"Не удалось обновиться", orElse(state.message, "Попробуйте ещё раз"), "Повторить", "download", {}};
      break;
    case UpdateStage::idle:
    case UpdateStage::checking:
      texts = {"Обновление Ostrevane", {}, {}, {}, {}};
      break;
  }
  // The version is appended for every stage that has info, idle and checking included. For
  // example, "Доступно обновление" becomes "Доступно обновление 1.2.0".
  if (state.info) texts.title += QLatin1Char(' ') + QString::fromStdString(state.info->versionName);
  return texts;
}

// The texts start from the default state (idle, no info), so the title reads "Обновление
// Ostrevane" before the first `setState`.
UpdateOverlayModel::UpdateOverlayModel(QObject* parent) : QObject(parent), texts_(updateCardTexts(state_)) {}

bool UpdateOverlayModel::offered() const {
  return !state_.dismissed && state_.info.has_value() && state_.stage != UpdateStage::idle &&
         state_.stage != UpdateStage::checking;
}

bool UpdateOverlayModel::dismissible() const {
  // A mandatory offer can never be dismissed, whatever the stage.
  if (state_.info && state_.info->mandatory) return false;
  return state_.stage != UpdateStage::checking && state_.stage != UpdateStage::downloading &&
         state_.stage != UpdateStage::installing;
}

void UpdateOverlayModel::update(const std::function<void()>& change) {
  // The height is captured before the change so it can be compared with the new one. `changed`
  // itself is emitted on every call.
  const double reserved = reservedHeight();
  change();
  texts_ = updateCardTexts(state_);
  emit changed();
  if (reservedHeight() != reserved) emit reservedHeightChanged();
}

void UpdateOverlayModel::setState(const UpdateBannerState& state) {
  // The comparison is member-wise (defaulted `==`), so pushing an identical state emits nothing.
  if (state == state_) return;
  update([&] { state_ = state; });
}

void UpdateOverlayModel::setKeyboardOpen(bool open) {
  if (open == keyboardOpen_) return;
  update([&] { keyboardOpen_ = open; });
}

// `kTextScale` is 1.0, so only the width decides. With a button, width 300 gives two rows and
// width 310 gives one.
bool UpdateOverlayModel::twoRows(double cardWidth) const { return hasButton() && (cardWidth < 310 || kTextScale > 1.25); }

double UpdateOverlayModel::bottomOffset(double bottomInset, double bottomPadding) {
  // With a navigation inset the gap is at least 7 plus 8. For example, inset 72 with padding 0
  // gives 72+7+8=87, and inset 72 with padding 10 gives 72+10+8=90. Without an inset the result is
  // never less than 12.
  if (bottomInset > 0) return bottomInset + std::max(bottomPadding, 7.0) + 8;
  return std::max(bottomPadding, 12.0);
}

}  // namespace ostrevane::app
