/*
 * Checks the colours, asset paths, flags, text forms, switching point and measured-rectangle
 * lookup of TactileTheme. Each case builds a theme directly from a material and compares against
 * literal expected values. The colour table traces each row by the material's text form, so a
 * failure names the material.
 */
#include "app/tactile_material/tactile_theme.h"

#include <gtest/gtest.h>

namespace ostrevane::app {
namespace {

TEST(TactileTheme, ColoursOfEachMaterial) {
  struct Row {
    TactileMaterial material;
    QRgb primary, selected, card, paper;
  };
  // The crystal row also covers plush's primary, selected, card and paper colours, since both
  // materials share the fallback palette.
  const Row rows[] = {
      {TactileMaterial::nature, 0xFF45562C, 0xFFE1E8CA, 0xFFEFEDDA, 0xFFF4EFDF},
      {TactileMaterial::leather, 0xFFF6D7A3, 0xFF975127, 0xFF59301A, 0xFF29140B},
      {TactileMaterial::crystal, 0xFF63418C, 0xFFE0F2EC, 0xFFF3EAFB, 0xFFF4EFFA},
      {TactileMaterial::satin, 0xFF9A2755, 0xFFF7CADB, 0xFFFFE1EA, 0xFFFFEEF3},
  };
  for (const Row& row : rows) {
    const TactileTheme theme(row.material);
    SCOPED_TRACE(TactileMaterialText(row.material).toStdString());
    EXPECT_EQ(theme.primary().rgba(), row.primary);
    EXPECT_EQ(theme.selected().rgba(), row.selected);
    EXPECT_EQ(theme.card().rgba(), row.card);
    EXPECT_EQ(theme.paper().rgba(), row.paper);
  }
  // The four-colour table leaves out ink and muted, so one material of each is checked here.
  EXPECT_EQ(TactileTheme(TactileMaterial::paper).ink().rgba(), 0xFF30291Eu);
  EXPECT_EQ(TactileTheme(TactileMaterial::plush).muted().rgba(), 0xFF625578u);
}

TEST(TactileTheme, AssetNamesAndFlags) {
  EXPECT_EQ(TactileTheme(TactileMaterial::plush).backgroundAsset(), "assets/images/lavender-background.png");
  // Crystal shares plush's lavender background.
  EXPECT_EQ(TactileTheme(TactileMaterial::crystal).backgroundAsset(), "assets/images/lavender-background.png");
  EXPECT_EQ(TactileTheme(TactileMaterial::satin).backgroundAsset(), "assets/images/rose-background.png");
  EXPECT_EQ(TactileTheme(TactileMaterial::plush).powerAsset(), "assets/images/lavender-fluffy-power.png");
  // Unlike the background, crystal's power image uses its own name.
  EXPECT_EQ(TactileTheme(TactileMaterial::crystal).powerAsset(), "assets/images/crystal-power.png");
  EXPECT_EQ(TactileTheme(TactileMaterial::leather).powerAsset(), "assets/images/leather-power.png");
  EXPECT_TRUE(TactileTheme(TactileMaterial::crystal).isPlush());
  EXPECT_FALSE(TactileTheme(TactileMaterial::satin).isPlush());
  EXPECT_FALSE(TactileTheme(TactileMaterial::satin).usesReferenceLayout());
  EXPECT_TRUE(TactileTheme(TactileMaterial::paper).usesReferenceLayout());
  EXPECT_EQ(TactileMaterialText(TactileMaterial::paper), "TactileMaterial.paper");
  EXPECT_EQ(SurfaceRoleText(CrystalSurfaceRole::bluePill), "CrystalSurfaceRole.bluePill");
}

TEST(TactileTheme, LerpSwitchesAtHalfway) {
  const TactileTheme a(TactileMaterial::plush);
  const TactileTheme b(TactileMaterial::paper);
  // Checks either side of the 0.5 switching point, then that a missing target keeps `from` even
  // late in the animation.
  EXPECT_EQ(TactileTheme::lerp(a, b, 0.49), a);
  EXPECT_EQ(TactileTheme::lerp(a, b, 0.5), b);
  EXPECT_EQ(TactileTheme::lerp(a, std::nullopt, 0.9), a);
}

TEST(TactileTheme, MeasuredRects) {
  EXPECT_EQ(MeasuredRect("leather-row"), QRectF(QPointF(11, 171), QPointF(2162, 538)));
  EXPECT_EQ(MeasuredRect("crystal-nav"), QRectF(QPointF(39, 102), QPointF(2132, 606)));
  // A name missing from the measured table gives an empty optional.
  EXPECT_FALSE(MeasuredRect("crystal-frame"));
}

}  // namespace
}  // namespace ostrevane::app
