#pragma once

#include "app/surfaces/themed_item.h"

namespace ostrevane::app {

// The account card's ground under the classic themes: the palette's hero gradient from the top
// left to the bottom right corner (stops 0, 0.55 and 1), corner radius 26 and the deep shadow.
class HeroCardBackgroundItem : public ThemedItem {
  Q_OBJECT

 public:
  explicit HeroCardBackgroundItem(QQuickItem* parent = nullptr) : ThemedItem(parent) {}
  void paint(QPainter* painter) override;
};

}  // namespace ostrevane::app
