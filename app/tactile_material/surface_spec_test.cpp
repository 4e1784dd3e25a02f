/*
 * Checks how TactileTheme::surface and subscriptionSurface turn a material and SurfaceOptions into
 * one SurfaceSpec alternative. They also cover the crystal and fluffy image choices and the
 * crystal panel geometry at its thresholds. Each table test runs its rows under SCOPED_TRACE so
 * that a failure names the image or side involved. Expected rectangles come from MeasuredRect, so
 * those tests also depend on the measured table in tactile_theme.cpp.
 */
#include "app/tactile_material/surface_spec.h"

#include <gtest/gtest.h>

#include "app/tactile_material/crystal_painters.h"
#include "app/tactile_material/fluffy_painters.h"

namespace ostrevane::app {
namespace {

using Role = CrystalSurfaceRole;

TEST(SurfaceFactory, ChoosesTheDecorationByMaterial) {
  const SurfaceOptions options{.radius = 16, .role = Role::tile, .selected = true, .variant = 3};
  // Plush keeps radius, role and selection but drops variant; satin keeps only radius and
  // selection; paper keeps all of it plus its theme.
  EXPECT_EQ(TactileTheme(TactileMaterial::plush).surface(options), (SurfaceSpec{FluffySurface{16, Role::tile, true}}));
  EXPECT_EQ(TactileTheme(TactileMaterial::satin).surface(options), (SurfaceSpec{SatinSurface{16, true}}));
  EXPECT_EQ(TactileTheme(TactileMaterial::paper).surface(options),
            (SurfaceSpec{PreviewMaterialSurface{TactileTheme(TactileMaterial::paper), Role::tile, 16, true, 3}}));
  // The default role is panel, and a crystal panel becomes CrystalPanelSurface with only the
  // radius; with no options the radius is the default 18.
  EXPECT_EQ(TactileTheme(TactileMaterial::crystal).surface({.radius = 24}), (SurfaceSpec{CrystalPanelSurface{24}}));
  EXPECT_EQ(TactileTheme(TactileMaterial::crystal).surface(), (SurfaceSpec{CrystalPanelSurface{18}}));
}

// Every non-panel crystal role gives a raster surface whose asset path and source rectangle both
// come from the image name.
TEST(SurfaceFactory, CrystalImagesByRoleSelectionAndVariant) {
  struct Row {
    Role role;
    bool selected;
    int variant;
    const char* image;
  };
  // The variant -1 row expects pink, the same as variant 1, so negative variants must count as
  // odd; selection overrides the parity and gives mint.
  const Row rows[] = {
      {Role::tile, false, 0, "crystal-tile-lavender"}, {Role::mintTile, true, 0, "crystal-tile-mint"},
      {Role::row, false, 1, "crystal-row-pink"},       {Role::row, false, 2, "crystal-row-blue"},
      {Role::row, false, -1, "crystal-row-pink"},      {Role::row, true, 1, "crystal-row-mint"},
      {Role::pill, false, 0, "crystal-pill-pink"},     {Role::bluePill, false, 0, "crystal-pill-blue"},
      {Role::navigation, false, 0, "crystal-nav"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.image);
    // The radius is left at its default because the raster alternative carries none.
    const SurfaceSpec spec = TactileTheme(TactileMaterial::crystal).surface({.role = row.role, .selected = row.selected, .variant = row.variant});
    const auto* raster = std::get_if<CrystalRasterSurface>(&spec.kind);
    ASSERT_NE(raster, nullptr);
    EXPECT_EQ(raster->assetName, ImageAsset(row.image));
    // Dereferencing assumes every image listed here has an entry in the measured table.
    EXPECT_EQ(raster->sourceRect, *MeasuredRect(row.image));
  }
}

TEST(SurfaceFactory, SubscriptionSurface) {
  EXPECT_EQ(TactileTheme(TactileMaterial::plush).subscriptionSurface(), (SurfaceSpec{FluffySubscriptionSurface{22}}));
  EXPECT_EQ(TactileTheme(TactileMaterial::satin).subscriptionSurface(), (SurfaceSpec{SatinSurface{22, false}}));
  // Plush's subscription surface clips its content to a rounded rectangle of radius 22.
  EXPECT_EQ(SurfaceClipRadius(TactileTheme(TactileMaterial::plush).subscriptionSurface()), 22);
}

TEST(FluffySurface, ImagesByRoleAndPanelAspect) {
  struct Row {
    Role role;
    bool selected;
    QSizeF size;
    const char* image;
  };
  // For the panel role the width-to-height ratio picks the image: above 3.4 row, above 2.2 up to
  // 3.4 pill, 0.9 to 2.2 tile, below 0.9 panel. Selection turns only a row into row-mint;
  // navigation stays the plain row even when selected.
  const Row rows[] = {
      {Role::panel, false, {340, 100}, "lavender-fluffy-pill"},  {Role::panel, false, {341, 100}, "lavender-fluffy-row"},
      {Role::panel, false, {220, 100}, "lavender-fluffy-tile"},  {Role::panel, false, {221, 100}, "lavender-fluffy-pill"},
      {Role::panel, false, {90, 100}, "lavender-fluffy-tile"},   {Role::panel, false, {89, 100}, "lavender-fluffy-panel"},
      {Role::row, false, {300, 60}, "lavender-fluffy-row"},      {Role::row, true, {300, 60}, "lavender-fluffy-row-mint"},
      {Role::navigation, true, {300, 60}, "lavender-fluffy-row"}, {Role::bluePill, false, {80, 40}, "lavender-fluffy-pill"},
      {Role::mintTile, false, {80, 80}, "lavender-fluffy-tile-mint"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.image);
    EXPECT_EQ(FluffyImageFor(row.role, row.selected, row.size), row.image);
  }
  // The tile's rectangle ends 78 px above its measured bottom (679 against 757); the row's matches
  // its measured entry exactly.
  EXPECT_EQ(FluffySourceRect("lavender-fluffy-tile"), QRectF(QPointF(79, 195), QPointF(1556, 757 - 78)));
  EXPECT_EQ(FluffySourceRect("lavender-fluffy-row"), QRectF(QPointF(58, 116), QPointF(2109, 581)));
}

TEST(CrystalPanel, ParametersAtTheirBoundaries) {
  struct Row {
    qreal side;
    qreal radius, scale, inset;
  };
  const Row rows[] = {
      {44, 18, 20, 3.5}, {45, 18, 12, 6}, {150, 18, 12, 6}, {151, 32, 8, 6}, {20, 10, 20, 3.5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.side);
    // The height is `side` and the width is 100 more. Side 44 gives frame scale 20 and inset 3.5,
    // 45 to 150 give 12 and 6, and from 151 the radius rises to 32 with scale 8. At side 20 the
    // radius falls to 10, below the 18 asked for.
    const CrystalPanelGeometry g = CrystalPanelParameters(QSizeF(row.side + 100, row.side), 18);
    EXPECT_DOUBLE_EQ(g.radius, row.radius);
    EXPECT_DOUBLE_EQ(g.frameScale, row.scale);
    EXPECT_DOUBLE_EQ(g.inset, row.inset);
  }
}

}  // namespace
}  // namespace ostrevane::app
