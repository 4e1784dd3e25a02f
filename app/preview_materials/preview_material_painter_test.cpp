/*
 * Tests the choice of image and crop per material and role, the crop geometry, and rendered
 * surfaces. The rendering tests write flat grey images to a temporary directory. Because every cut
 * of such an image samples the same grey, each probed pixel depends only on overlays, frames,
 * shadows and the clip. The PreviewRender fixture creates the images once per test before building
 * the asset loader, and render paints one surface on a transparent canvas.
 */
#include "app/preview_materials/preview_material_painter.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrevane::app {
namespace {

using Role = CrystalSurfaceRole;
using M = TactileMaterial;

TEST(PreviewMaterial, ImageChoiceTable) {
  struct Row {
    M material;
    Role role;
    bool selected;
    int variant;
    const char* image;
    bool cropped;
  };
  // Paper rows cover odd, even and selected variants; every other row uses variant 0.
  const Row rows[] = {
      {M::nature, Role::tile, false, 0, "nature-location", false},
      {M::nature, Role::mintTile, false, 0, "nature-route", false},
      {M::nature, Role::panel, false, 0, "nature-panel", true},
      {M::nature, Role::row, true, 0, "nature-panel", true},
      {M::paper, Role::row, false, 1, "paper-panel", true},
      {M::paper, Role::row, false, 2, "paper-blue", true},
      {M::paper, Role::row, true, 1, "paper-mint", true},
      {M::paper, Role::navigation, false, 0, "paper-mint", true},
      {M::paper, Role::bluePill, false, 0, "paper-blue", true},
      {M::paper, Role::tile, false, 0, "paper-panel", true},
      {M::leather, Role::tile, false, 0, "leather-tile", false},
      {M::leather, Role::mintTile, false, 0, "leather-tile", false},
      {M::leather, Role::navigation, false, 0, "leather-row", false},
      {M::leather, Role::bluePill, false, 0, "leather-pill", false},
      {M::leather, Role::panel, false, 0, "leather-panel", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.image);
    EXPECT_EQ(PreviewImageFor(row.material, row.role, row.selected, row.variant), row.image);
    EXPECT_EQ(PreviewImageIsCropped(row.material, row.role), row.cropped);
    // ASSERT stops the loop at the first image with no measured rect, so later rows are not
    // checked against a missing entry.
    ASSERT_TRUE(MeasuredRect(row.image));
  }
}

TEST(PreviewMaterial, CropDeflatesThenCoversTheBoxAspect) {
  const QRectF panel = *MeasuredRect("nature-panel");  // 1134 × 1120
  const QRectF crop = PreviewSourceRect(M::nature, Role::panel, panel, QSizeF(200, 100));
  // The inset comes from the shorter side: 0.18 × 1120 = 201.6.
  const qreal by = 0.18 * 1120;
  // After deflation the source is 730.8 × 716.8. A 2:1 box needs a height of 365.4, which fits, so
  // the width stays whole and only the height is cut.
  EXPECT_NEAR(crop.width(), panel.width() - 2 * by, 1e-6);
  EXPECT_NEAR(crop.width() / crop.height(), 2.0, 1e-9);
  EXPECT_NEAR(crop.center().x(), panel.center().x(), 1e-6);
  EXPECT_NEAR(crop.center().y(), panel.center().y(), 1e-6);
  // Nature tiles are not cropped, so even a 1:5 box gets the measured rect back unchanged.
  EXPECT_EQ(PreviewSourceRect(M::nature, Role::tile, *MeasuredRect("nature-location"), QSizeF(20, 100)),
            *MeasuredRect("nature-location"));
}

// Renders one surface with images that are a flat grey, so overlays and frames can be probed.
class PreviewRender : public testing::Test {
 protected:
  void SetUp() override {
    QDir(dir_.path()).mkpath("assets/images");
    for (const char* name : {"leather-row", "leather-panel", "paper-panel", "nature-panel"}) {
      QImage image(2200, 1300, QImage::Format_ARGB32);
      image.fill(QColor(128, 128, 128));
      // The files go under assets/images in the paths ImageAsset gives, so the loader rooted at
      // the directory finds them.
      image.save(QDir(dir_.path()).filePath(ImageAsset(name)));
    }
    images_ = std::make_unique<platform::paint::AssetImages>(dir_.path());
  }

  // The default box spans y 20 to 100 on a 130-high canvas, which leaves room below for the
  // shadow.
  QImage render(PreviewMaterialSurface surface, QRectF box = QRectF(20, 20, 200, 80)) {
    QImage image(240, 130, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    PreviewMaterialPainter(*images_, surface).paint(painter, box);
    return image;
  }

  QTemporaryDir dir_;
  std::unique_ptr<platform::paint::AssetImages> images_;
};

TEST_F(PreviewRender, LeatherRowIsDarkenedUnlessSelected) {
  const TactileTheme leather(M::leather);
  const QColor plain = render({leather, Role::row, 18, false, 0}).pixelColor(120, 60);
  // The pixel is in the box's middle. Black at 0.22 over grey gives 128 × 0.78 ≈ 100.
  EXPECT_NEAR(plain.red(), qRound(128 * 0.78), 2);  // black at 0.22 over grey
  const QColor selected = render({leather, Role::row, 18, true, 0}).pixelColor(120, 60);
  // selected 975127 at 0.28 over grey.
  EXPECT_NEAR(selected.red(), qRound(0.28 * 0x97 + 0.72 * 128), 2);
  EXPECT_NEAR(selected.blue(), qRound(0.28 * 0x27 + 0.72 * 128), 2);
}

TEST_F(PreviewRender, OnlyTheLeatherPanelIsStitchedAndPaperHasNoShadow) {
  const TactileTheme leather(M::leather);
  const QImage panel = render({leather, Role::panel, 18, false, 0});
  const QImage row = render({leather, Role::row, 18, false, 0});
  // The rim stroke 2.5 inside the top edge, in the middle of the side.
  EXPECT_NE(panel.pixelColor(120, 22), row.pixelColor(120, 22));
  const QImage paper = render({TactileTheme(M::paper), Role::panel, 18, false, 0});
  // y = 104 is 4 below the box's bottom, which is where the shadow's offset puts it.
  EXPECT_EQ(paper.pixelColor(120, 104).alpha(), 0);  // under the box: no shadow
  const QImage nature = render({TactileTheme(M::nature), Role::panel, 18, false, 0});
  EXPECT_GT(nature.pixelColor(120, 104).alpha(), 0);
}

TEST_F(PreviewRender, RadiusNeverExceedsHalfTheShortestSide) {
  const QImage image = render({TactileTheme(M::paper), Role::panel, 500, false, 0}, QRectF(20, 20, 200, 40));
  // The radius is capped to 20, so the middle stays filled while the corner pixel, outside the
  // rounding, stays transparent.
  EXPECT_EQ(image.pixelColor(120, 40).alpha(), 255);  // still a pill, not empty
  EXPECT_EQ(image.pixelColor(21, 21).alpha(), 0);
  // A zero-width box returns early and leaves the canvas transparent.
  EXPECT_EQ(render({TactileTheme(M::paper), Role::panel, 18, false, 0}, QRectF(20, 20, 0, 40)).pixelColor(20, 30).alpha(), 0);
}

}  // namespace
}  // namespace ostrevane::app
