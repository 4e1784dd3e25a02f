/*
 * Tests the raster and plush painters against generated assets: each test writes a blue image with
 * a green area into a temporary asset folder, paints into a transparent 200 x 120 canvas, then
 * checks single pixels or compares with a blank canvas.
 */
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/tactile_material/crystal_painters.h"
#include "app/tactile_material/fluffy_painters.h"

namespace ostrevane::app {
namespace {

// An asset folder with one image: blue everywhere, green inside `inner`.
struct Assets {
  QTemporaryDir dir;
  std::unique_ptr<platform::paint::AssetImages> images;

  Assets(const char* name, QSize size, QRect inner) {
    QDir(dir.path()).mkpath("assets/images");
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    // Both loops include right and bottom, so the green area is inclusive; the first test's source
    // rectangle therefore ends one pixel further, at 200, 160.
    for (int y = inner.top(); y <= inner.bottom(); ++y)
      for (int x = inner.left(); x <= inner.right(); ++x) image.setPixelColor(x, y, Qt::green);
    image.save(QDir(dir.path()).filePath(ImageAsset(name)));
    images = std::make_unique<platform::paint::AssetImages>(dir.path());
  }
};

QImage canvas() {
  QImage image(200, 120, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

TEST(CrystalRasterPainter, StretchesTheSourceRectIntoTheBox) {
  Assets assets("crystal-nav", {400, 200}, QRect(QPoint(39, 102), QPoint(199, 159)));
  CrystalRasterPainter painter(*assets.images, ImageAsset("crystal-nav"), QRectF(QPointF(39, 102), QPointF(200, 160)));
  QImage out = canvas();
  QPainter p(&out);
  painter.paint(p, QRectF(10, 10, 180, 100));
  p.end();
  // The box spans 10 to 190 by 10 to 110, so pixels two or three in from its corners must come
  // from the green cut, while 5, 5 lies outside the box and stays transparent.
  EXPECT_EQ(out.pixelColor(12, 12), QColor(Qt::green));
  EXPECT_EQ(out.pixelColor(187, 107), QColor(Qt::green));
  EXPECT_EQ(out.pixelColor(5, 5).alpha(), 0);
}

TEST(CrystalRasterPainter, MissingImageAndEmptyBoxDrawNothing) {
  Assets assets("crystal-nav", {10, 10}, QRect(0, 0, 10, 10));
  CrystalRasterPainter missing(*assets.images, ImageAsset("crystal-row-mint"), QRectF(0, 0, 5, 5));
  CrystalRasterPainter present(*assets.images, ImageAsset("crystal-nav"), QRectF(0, 0, 5, 5));
  QImage out = canvas();
  QPainter p(&out);
  missing.paint(p, QRectF(0, 0, 100, 100));
  // Zero width returns before the image is fetched.
  present.paint(p, QRectF(0, 0, 0, 100));
  p.end();
  EXPECT_EQ(out, canvas());
}

TEST(FluffySurfacePainter, ZeroSizeDrawsNothingAndAShadowPrecedesTheImage) {
  Assets assets("lavender-fluffy-row", {2200, 700}, QRect(QPoint(58, 116), QPoint(2108, 580)));
  FluffySurfacePainter painter(*assets.images, 18, CrystalSurfaceRole::row, false);
  QImage out = canvas();
  QPainter p(&out);
  painter.paint(p, QRectF(10, 10, 0, 60));
  EXPECT_EQ(out, canvas());
  painter.paint(p, QRectF(10, 10, 180, 60));
  p.end();
  // 100, 40 is the box centre; 73 lies three pixels below the box bottom at 70, which only the
  // shadow, offset 5 down, can reach.
  EXPECT_EQ(out.pixelColor(100, 40), QColor(Qt::green));
  EXPECT_GT(out.pixelColor(100, 73).alpha(), 0);  // the violet shadow below the box
}

}  // namespace
}  // namespace ostrevane::app
