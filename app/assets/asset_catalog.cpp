/*
 * Lists every raster image the interface loads, with its size, style and base colour. An image
 * whose object must fill a measured rectangle takes that rectangle from `MeasuredRect` and derives
 * its size from it. The rest get an explicit size and no rectangle, and `GenerateAssetImage` then
 * decides by style whether they fill the whole image or a 4% inset.
 */
#include "app/assets/asset_catalog.h"

#include <string>

#include "app/tactile_material/tactile_theme.h"

namespace ostrevane::app {
namespace {

// A measured image is as large as its rectangle plus the same margin on the far sides.
AssetImageSpec measured(const char* name, AssetStyle style, QRgb base) {
  // `value()` requires `MeasuredRect` to know the name, so every `measured` entry needs a
  // rectangle there.
  const QRectF rect = MeasuredRect(name).value();
  // Adding the near edge to the far edge mirrors the margin. For example, a rectangle from (20,
  // 30) to (280, 130) gives a 300×160 image with a 20 px margin left and right and 30 px top and
  // bottom.
  const QSize size(qRound(rect.right() + rect.left()), qRound(rect.bottom() + rect.top()));
  return {QString::fromLatin1(name), size, rect, style, base};
}

AssetImageSpec plain(const char* name, QSize size, AssetStyle style, QRgb base) {
  return {QString::fromLatin1(name), size, std::nullopt, style, base};
}

}  // namespace

QList<AssetImageSpec> AssetImageCatalog() {
  using S = AssetStyle;
  // These colours are shared across images of one material. For example, kLavender serves the
  // lavender power face, the lavender crystal tile, the crystal nav and the fluffy tiles.
  constexpr QRgb kLavender = 0xFFD9C6F0, kMint = 0xFFCDEEE2, kPink = 0xFFF5CFE0, kBlue = 0xFFCFDFF7;
  constexpr QRgb kNature = 0xFF8FA46A, kPaper = 0xFFF3E3C6, kLeather = 0xFF8A4F2A, kRose = 0xFFF7C9D8;
  // The test expects exactly 41 distinct names. The plain power faces have no rectangle, so they
  // are drawn in a 4% inset of their 1254 square.
  return {
      plain("font1", {900, 1600}, S::backdrop, 0xFF16324A),
      plain("map_overlay", {800, 800}, S::overlay, 0xFFFFFFFF),
      plain("route_globe_overlay", {800, 800}, S::overlay, 0xFFBFE8FF),
      plain("lavender-background", {720, 1280}, S::background, 0xFFF2EAFA),
      plain("rose-background", {720, 1280}, S::background, 0xFFFFEAF1),
      plain("nature-background", {720, 1280}, S::background, 0xFFE9E8CF),
      plain("paper-background", {720, 1280}, S::background, 0xFFF8EBD1),
      plain("leather-background", {720, 1280}, S::background, 0xFF3A1D0F),
      plain("lavender-fluffy-power", {1254, 1254}, S::power, kLavender),
      plain("rose-power", {1254, 1254}, S::power, kRose),
      plain("crystal-power", {1254, 1254}, S::power, kMint),
      measured("nature-power", S::power, kNature),
      measured("paper-power", S::power, kPaper),
      measured("leather-power", S::power, kLeather),
      measured("crystal-tile-lavender", S::crystal, kLavender),
      measured("crystal-tile-mint", S::crystal, kMint),
      measured("crystal-row-mint", S::crystal, kMint),
      measured("crystal-row-pink", S::crystal, kPink),
      measured("crystal-row-blue", S::crystal, kBlue),
      measured("crystal-pill-pink", S::crystal, kPink),
      measured("crystal-pill-blue", S::crystal, kBlue),
      measured("crystal-nav", S::crystal, kLavender),
      // The frame's nine-slice centre is image pixels (300, 350) to (1130, 750).
      plain("crystal-frame", {1430, 1100}, S::frame, 0xFFE8DDF8),
      plain("lavender-cushion", {1254, 1254}, S::plush, 0xFFEDE2FA),
      // The cushion's nine-slice centre is image pixels 170 to 1084.
      plain("rose-cushion", {1254, 1254}, S::satin, kRose),
      measured("lavender-fluffy-tile", S::plush, kLavender),
      measured("lavender-fluffy-tile-mint", S::plush, kMint),
      measured("lavender-fluffy-row", S::plush, kLavender),
      measured("lavender-fluffy-row-mint", S::plush, kMint),
      measured("lavender-fluffy-pill", S::plush, kLavender),
      measured("lavender-fluffy-panel", S::plush, kLavender),
      measured("nature-location", S::nature, kNature),
      measured("nature-panel", S::nature, 0xFFA9B887),
      measured("nature-route", S::nature, 0xFF7E9A6E),
      measured("paper-blue", S::paper, 0xFFD7E2EA),
      measured("paper-mint", S::paper, 0xFFD9E6CF),
      measured("paper-panel", S::paper, kPaper),
      measured("leather-panel", S::leather, kLeather),
      measured("leather-pill", S::leather, 0xFF9A5A30),
      measured("leather-row", S::leather, 0xFF7A4322),
      measured("leather-tile", S::leather, 0xFF8F5530),
  };
}

}  // namespace ostrevane::app
