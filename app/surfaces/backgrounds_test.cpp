/*
 * Tests the background and glass painters by rendering them into images and reading back pixels.
 * The fixture gives each test its own asset folder holding a single green image under the lavender
 * background's name. A theme that uses that name shows the green, while a theme whose image is
 * absent shows only its colour.
 */
#include "app/surfaces/backgrounds.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrevane::app {
namespace {

class Backgrounds : public testing::Test {
 protected:
  void SetUp() override {
    // AssetImages is created after the image file is written, so it sees that file in the folder.
    QDir(dir_.path()).mkpath("assets/images");
    QImage lavender(300, 200, QImage::Format_ARGB32);
    lavender.fill(QColor(10, 200, 30));
    lavender.save(QDir(dir_.path()).filePath("assets/images/lavender-background.png"));
    images_ = std::make_unique<platform::paint::AssetImages>(dir_.path());
  }

  // Renders the screen background at 200 × 300; passing `mesh` false can only switch the glows
  // off, never on.
  QImage background(AppAccentTheme theme, bool dark, bool mesh = true) {
    QImage image(200, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    AppPalette palette = PaletteOf(theme, dark ? Brightness::dark : Brightness::light);
    palette.mesh = palette.mesh && mesh;
    PaintAppGradientBackground(painter, image.size(), palette, dark, *images_);
    return image;
  }

  QTemporaryDir dir_;
  std::unique_ptr<platform::paint::AssetImages> images_;
};

TEST_F(Backgrounds, MeshThemesGlowAndPlainThemesDoNot) {
  // The first glow is centred at (0.94 w, 0.18 h).
  const QColor with = background(AppAccentTheme::aurora, true).pixelColor(188, 54);
  const QColor without = background(AppAccentTheme::aurora, true, false).pixelColor(188, 54);
  EXPECT_GT(with.green(), without.green() + 10);
  const QImage plain = background(AppAccentTheme::ocean, true);
  const AppPalette ocean = PaletteOf(AppAccentTheme::ocean, Brightness::dark);
  // With no mesh, the corners match the first and last gradient colours within 2 levels.
  EXPECT_NEAR(plain.pixelColor(0, 0).red(), ocean.backgroundGradient.front().red(), 2);
  EXPECT_NEAR(plain.pixelColor(199, 299).blue(), ocean.backgroundGradient.back().blue(), 2);
}

TEST_F(Backgrounds, LightMeshUsesItsLightAlphas) {
  QImage dark(100, 100, QImage::Format_ARGB32_Premultiplied);
  QImage light(100, 100, QImage::Format_ARGB32_Premultiplied);
  dark.fill(Qt::transparent);
  light.fill(Qt::transparent);
  {
    QPainter p(&dark);
    PaintBackgroundMesh(p, dark.size(), Qt::red, Qt::blue, true);
  }
  {
    QPainter p(&light);
    PaintBackgroundMesh(p, light.size(), Qt::red, Qt::blue, false);
  }
  // (94, 18) is the first glow's centre in a 100 × 100 area, where the gradient is at full
  // strength, so the alpha read equals the glow's alpha.
  EXPECT_NEAR(dark.pixelColor(94, 18).alphaF(), 0.19, 0.02);
  EXPECT_NEAR(light.pixelColor(94, 18).alphaF(), 0.06, 0.02);
}

TEST_F(Backgrounds, PlushAndCrystalShowTheSameImage) {
  const QImage plush = background(AppAccentTheme::lavenderCloud, false);
  const QImage crystal = background(AppAccentTheme::crystalCloud, false);
  EXPECT_EQ(plush.pixelColor(100, 150), QColor(10, 200, 30));
  // Both themes use the same image, so the whole renders are equal.
  EXPECT_EQ(plush, crystal);
  // Without its image, a tactile theme shows its background colour.
  const QImage satin = background(AppAccentTheme::roseSatin, false);
  // No file exists for this theme's image in the test folder, so only its fill colour remains.
  EXPECT_EQ(satin.pixel(100, 150), 0xFFFFEEF3u);
}

TEST_F(Backgrounds, GlassSurfaceShowsTheBlurredBackdropUnderIt) {
  const AppPalette palette = PaletteOf(AppAccentTheme::ostrevane, Brightness::dark);
  BlurredBackdrop backdrop;
  const QImage& blurred = backdrop.image(QSizeF(200, 300), 1, palette, true, *images_);
  // Equal inputs return the same cached image object.
  EXPECT_EQ(&blurred, &backdrop.image(QSizeF(200, 300), 1, palette, true, *images_));  // cached
  auto render = [&](const QImage* under) {
    QImage out(200, 300, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    PaintGlassSurface(painter, QRectF(20, 40, 160, 200), palette, true, under, QPointF(20, 40), *images_);
    return out;
  };
  const QImage frosted = render(&blurred);
  const QImage bare = render(nullptr);
  // The backdrop's tint shows through the glass, and only inside its rounded outline.
  EXPECT_GT(frosted.pixelColor(100, 140).alpha(), bare.pixelColor(100, 140).alpha() + 20);
  // (21, 41) lies inside the box's corner but outside the radius-24 outline, so the crop does not
  // reach it.
  EXPECT_EQ(frosted.pixelColor(21, 41), bare.pixelColor(21, 41));
}

}  // namespace
}  // namespace ostrevane::app
