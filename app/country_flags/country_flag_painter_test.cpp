/*
 * Renders flags into transparent 100 × 60 images and checks the colour at chosen pixels, each
 * placed inside a band or shape or just either side of a computed edge. Other tests compare whole
 * images for case and alias matches, check that absolute measures keep their place on a wide flag,
 * and check both badge geometry and badge painting.
 */
#include "app/country_flags/country_flag_painter.h"

#include <QImage>
#include <gtest/gtest.h>

#include "app/country_flags/country_flag_items.h"

namespace ostrevane::app {
namespace {

constexpr int kW = 100;
constexpr int kH = 60;

QImage render(const QString& code, int w = kW, int h = kH) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  // The image starts fully transparent, so any pixel the painter leaves untouched reads with alpha
  // 0.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  PaintCountryFlag(painter, QSizeF(w, h), code);
  return image;
}

struct Probe {
  int x, y;
  QRgb color;
};

TEST(CountryFlag, BandsAndShapesAtProbePoints) {
  struct Row {
    const char* code;
    std::vector<Probe> probes;
  };
  // Edge probes bracket a computed boundary: AT's bands change at y 20 and 40, so 19/21 and 39/41
  // sit on either side. For CH, the bars span x 26–74 by y 24.3–35.7 and x 43–57 by y 12.6–47.4,
  // which puts (50, 15) in white and (50, 10) and (30, 15) in red.
  const Row rows[] = {
      {"RU", {{50, 10, 0xFFFFFFFF}, {50, 30, 0xFF0039A6}, {50, 50, 0xFFD52B1E}}},
      {"ru", {{50, 10, 0xFFFFFFFF}, {50, 30, 0xFF0039A6}, {50, 50, 0xFFD52B1E}}},
      {"Ru", {{50, 50, 0xFFD52B1E}}},
      {"PL", {{50, 28, 0xFFFFFFFF}, {50, 32, 0xFFDC143C}}},
      {"UA", {{50, 28, 0xFF0057B7}, {50, 32, 0xFFFFD700}}},
      {"AT", {{50, 19, 0xFFED2939}, {50, 21, 0xFFFFFFFF}, {50, 39, 0xFFFFFFFF}, {50, 41, 0xFFED2939}}},
      // ES: bands of 15, 30 and 15.
      {"ES", {{50, 14, 0xFFAA151B}, {50, 16, 0xFFF1BF00}, {50, 44, 0xFFF1BF00}, {50, 46, 0xFFAA151B}}},
      // LV: 24, 12, 24 — the middle band a fifth of the height.
      {"LV", {{50, 23, 0xFF9E3039}, {50, 25, 0xFFFFFFFF}, {50, 35, 0xFFFFFFFF}, {50, 37, 0xFF9E3039}}},
      {"FR", {{10, 30, 0xFF0055A4}, {50, 30, 0xFFFFFFFF}, {90, 30, 0xFFEF4135}}},
      {"IT", {{10, 30, 0xFF009246}, {90, 30, 0xFFCE2B37}}},
      {"DE", {{50, 10, 0xFF000000}, {50, 30, 0xFFDD0000}, {50, 50, 0xFFFFCE00}}},
      // Nordic crosses: vertical bar 29–47 % of the width, horizontal 38–62 % of the height.
      {"SE", {{10, 10, 0xFF006AA7}, {38, 10, 0xFFFECC02}, {10, 30, 0xFFFECC02}, {48, 10, 0xFF006AA7}}},
      {"NO", {{10, 10, 0xFFBA0C2F}, {31, 10, 0xFFFFFFFF}, {38, 10, 0xFF00205B}, {10, 30, 0xFF00205B}}},
      {"DK", {{10, 10, 0xFFC8102E}, {38, 10, 0xFFFFFFFF}}},
      // Finland: bar from 28 % to 46 %, bar from 39 % to 59 %.
      {"FI", {{28, 5, 0xFF002F6C}, {46, 5, 0xFFFFFFFF}, {10, 24, 0xFF002F6C}, {10, 36, 0xFFFFFFFF}}},
      {"CZ", {{90, 10, 0xFFFFFFFF}, {90, 50, 0xFFD7141A}, {5, 30, 0xFF11457E}}},
      {"CH", {{5, 5, 0xFFFF0000}, {30, 30, 0xFFFFFFFF}, {50, 15, 0xFFFFFFFF}, {50, 10, 0xFFFF0000}, {30, 15, 0xFFFF0000}}},
      {"JP", {{50, 30, 0xFFBC002D}, {50, 10, 0xFFFFFFFF}, {10, 30, 0xFFFFFFFF}}},
      {"GB", {{50, 30, 0xFFC8102E}, {42, 5, 0xFFFFFFFF}, {70, 5, 0xFF012169}}},
      {"uk", {{50, 30, 0xFFC8102E}, {42, 5, 0xFFFFFFFF}, {70, 5, 0xFF012169}}},
      {"US", {{90, 4, 0xFFB22234}, {90, 12, 0xFFFFFFFF}, {40, 30, 0xFF3C3B6E}, {90, 55, 0xFFB22234}}},
      {"KZ", {{4, 30, 0xFFFFD54A}, {90, 10, 0xFF00AFCA}, {56, 26, 0xFFFFD54A}}},
      {"UN", {{50, 10, 0xFF087F75}, {50, 30, 0xFFFFFFFF}, {50, 50, 0xFF7657DC}}},
      {"", {{50, 10, 0xFF087F75}, {50, 50, 0xFF7657DC}}},
      {"XX", {{50, 10, 0xFF087F75}, {50, 50, 0xFF7657DC}}},
  };
  for (const Row& row : rows) {
    const QImage image = render(QString::fromLatin1(row.code));
    for (const Probe& probe : row.probes) {
      // The trace labels any failure with the code and the pixel probed.
      SCOPED_TRACE(testing::Message() << row.code << " at " << probe.x << "," << probe.y);
      EXPECT_EQ(image.pixel(probe.x, probe.y), probe.color);
    }
  }
}

TEST(CountryFlag, CaseAndAliasesDrawIdenticalFlags) {
  // Whole images must match exactly, not just at the probe points.
  EXPECT_EQ(render("ru"), render("RU"));
  EXPECT_EQ(render("GB"), render("UK"));
  EXPECT_EQ(render("UN"), render("zz"));
  EXPECT_TRUE(HasCountryFlag("se"));
  EXPECT_FALSE(HasCountryFlag("UN"));
}

TEST(CountryFlag, AbsoluteMeasuresDoNotScale) {
  // The Kazakh strip stays at x 3 to 5.2 whatever the width.
  const QImage wide = render("KZ", 300, 60);
  // At width 300, x 4 still lies inside the strip from 3 to 5.2 and x 8 is field, whereas a strip
  // that scaled with the width would sit elsewhere.
  EXPECT_EQ(wide.pixel(4, 30), 0xFFFFD54Au);
  EXPECT_EQ(wide.pixel(8, 30), 0xFF00AFCAu);
}

TEST(CountryFlagBadge, GeometryOfSize24) {
  // For size 24 the flag is the box less 2 × 2.08 on each axis: 26.88 − 4.16 = 22.72 and 17.28 −
  // 4.16 = 13.12.
  const CountryFlagBadgeGeometry g = BadgeGeometry(24);
  EXPECT_NEAR(g.box.width(), 26.88, 1e-9);
  EXPECT_NEAR(g.box.height(), 17.28, 1e-9);
  EXPECT_NEAR(g.flag.width(), 22.72, 1e-9);
  EXPECT_NEAR(g.flag.height(), 13.12, 1e-9);
  EXPECT_NEAR(g.flagRadius, 2.52, 1e-9);
}

TEST(CountryFlagBadge, PaintsTileBorderAndClippedFlag) {
  QImage image(120, 80, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  // At size 100 the box is 112 × 72, the margin 4.5 and the inset 5.5, so y 0 is the border, y 3
  // the margin and y 10 lies inside the flag's top band.
  CountryFlagBadge::PaintBadge(painter, "DE", 100, QColor(Qt::green), QColor(Qt::blue));
  painter.end();
  EXPECT_EQ(image.pixel(56, 0), 0xFF0000FFu);        // border
  EXPECT_EQ(image.pixel(56, 3), 0xFF00FF00u);        // margin shows the tile
  EXPECT_EQ(image.pixel(56, 10), 0xFF000000u);       // flag's first band
  // With a corner radius of 19, pixel (2, 2) lies outside the rounded box, so its alpha stays 0.
  EXPECT_EQ(image.pixel(2, 2) >> 24, 0u);            // rounded corner stays clear
}

}  // namespace
}  // namespace ostrevane::app
