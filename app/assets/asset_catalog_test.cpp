/*
 * Checks the catalog's count, its unique names, its agreement with `MeasuredRect`, the nine-slice
 * sizes, and that each theme's background and power asset is listed. It also checks that
 * generation repeats pixel for pixel and is opaque inside the measured rectangle and transparent
 * outside it.
 */
#include "app/assets/asset_catalog.h"

#include <QSet>
#include <gtest/gtest.h>

#include "app/tactile_material/tactile_theme.h"

namespace ostrevane::app {
namespace {

TEST(AssetCatalog, FortyOneImagesEachHoldingItsMeasuredRect) {
  const QList<AssetImageSpec> catalog = AssetImageCatalog();
  EXPECT_EQ(catalog.size(), 41);
  QSet<QString> names;
  for (const AssetImageSpec& spec : catalog) {
    SCOPED_TRACE(spec.name.toStdString());
    EXPECT_FALSE(names.contains(spec.name));
    names.insert(spec.name);
    const auto measured = MeasuredRect(spec.name.toStdString());
    // A spec carries a rectangle exactly when `MeasuredRect` knows its name, and that rectangle
    // must lie inside the image.
    EXPECT_EQ(measured.has_value(), spec.measured.has_value());
    if (measured) {
      EXPECT_TRUE(QRectF(QPointF(0, 0), spec.size).contains(*measured));
    }
  }
  // The nine-slice images are as large as their slices were measured on.
  for (const AssetImageSpec& spec : catalog) {
    if (spec.name == "rose-cushion") {
      EXPECT_GE(spec.size.width(), 1254);
    }
    if (spec.name == "crystal-frame") {
      EXPECT_EQ(spec.size, QSize(1430, 1100));
    }
  }
  // Every image the themes name is in the catalog.
  for (TactileMaterial material : kAllTactileMaterials) {
    const TactileTheme theme(material);
    for (const QString& asset : {theme.backgroundAsset(), theme.powerAsset()}) {
      // The folder prefix and a four-character extension are stripped to get the bare catalog
      // name.
      const QString name = asset.mid(QStringLiteral("assets/images/").size()).chopped(4);
      EXPECT_TRUE(names.contains(name)) << name.toStdString();
    }
  }
  for (const char* name : {"font1", "lavender-cushion", "crystal-frame", "map_overlay", "route_globe_overlay"}) {
    EXPECT_TRUE(names.contains(name)) << name;
  }
}

TEST(AssetCatalog, GenerationIsDeterministicAndFillsTheMeasuredRect) {
  const AssetImageSpec spec{"leather-test", {300, 160}, QRectF(QPointF(20, 30), QPointF(280, 130)), AssetStyle::leather,
                            0xFF8A4F2A};
  const QImage a = GenerateAssetImage(spec);
  EXPECT_EQ(a, GenerateAssetImage(spec));
  EXPECT_EQ(a.size(), QSize(300, 160));
  // The point (150, 80) lies inside the rectangle (20..280 × 30..130) and is opaque. The points
  // (5, 5) and (150, 150) lie outside it and stay transparent.
  EXPECT_EQ(a.pixelColor(150, 80).alpha(), 255);
  EXPECT_EQ(a.pixelColor(5, 5).alpha(), 0);
  EXPECT_EQ(a.pixelColor(150, 150).alpha(), 0);
}

}  // namespace
}  // namespace ostrevane::app
