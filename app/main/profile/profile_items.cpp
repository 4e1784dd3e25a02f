/*
 * Paints the account card's ground as one box decoration built from the current palette and drawn
 * over the item's whole box.
 */
#include "app/main/profile/profile_items.h"

#include "app/pastel_themes/app_shadows.h"
#include "platform/paint/box_decoration.h"

namespace ostrevane::app {

namespace paint = platform::paint;

void HeroCardBackgroundItem::paint(QPainter* painter) {
  // The palette is read on each paint, so the next repaint shows a changed theme.
  const AppPalette colours = palette();
  paint::BoxDecoration card;
  card.radius = 26;
  card.gradient = paint::LinearGradientSpec{paint::Alignment::topLeft(), paint::Alignment::bottomRight(),
                                            paint::ColorStops{colours.heroGradient, {0, 0.55, 1}}};
  card.shadows = DeepShadows(colours);
  painter->setRenderHint(QPainter::Antialiasing);
  paint::PaintBoxDecoration(*painter, box(), card);
}

}  // namespace ostrevane::app
