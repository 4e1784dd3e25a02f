/*
 * Checks Over against hand-worked source-over results, including a translucent ground and the
 * opaque and transparent short cuts, and checks that At changes only the alpha.
 */
#include "app/pastel_themes/color_math.h"

#include <gtest/gtest.h>

namespace ostrevane::app {
namespace {

TEST(ColorMath, OverFollowsStraightAlphaSourceOver) {
  struct Row {
    QRgb top;
    qreal topAlpha;
    QRgb bottom;
    QRgb expected;
  };
  const Row rows[] = {
      // 0.14 of 087F75 over opaque 151A22: channel = 0.14 c + 0.86 b.
      {0xFF087F75, 0.14, 0xFF151A22, qRgba(qRound(0.14 * 0x08 + 0.86 * 0x15), qRound(0.14 * 0x7F + 0.86 * 0x1A),
                                           qRound(0.14 * 0x75 + 0.86 * 0x22), 255)},
      // Over a translucent ground: alpha 0.5 + 0.5 * 0.5 = 0.75; red (255 * 0.5) / 0.75 = 170.
      {0xFFFF0000, 0.5, 0x800000FF, qRgba(170, 0, qRound(255 * 0.25 / 0.75), qRound(0.75 * 255))},
      {0xFF123456, 1.0, 0xFFFFFFFF, 0xFF123456},  // opaque top alone
      {0xFF123456, 0.0, 0x80FFFFFF, 0x80FFFFFF},  // transparent top: bottom alone
  };
  for (const Row& row : rows) {
    // The top gets its alpha through At, so the row's topAlpha, not the alpha byte of top, is what
    // is composited.
    const QColor out = Over(At(Argb(row.top), row.topAlpha), Argb(row.bottom));
    EXPECT_NEAR(out.red(), qRed(row.expected), 1);
    EXPECT_NEAR(out.green(), qGreen(row.expected), 1);
    EXPECT_NEAR(out.blue(), qBlue(row.expected), 1);
    // Alpha is compared too, because a translucent ground changes the result alpha, which is 0.75
    // in the second row.
    EXPECT_NEAR(out.alpha(), qAlpha(row.expected), 1);
  }
}

TEST(ColorMath, AtReplacesOnlyTheAlpha) {
  const QColor c = At(Argb(0x80102030), 0.25);
  EXPECT_EQ(c.red(), 0x10);
  EXPECT_EQ(c.blue(), 0x30);
  EXPECT_NEAR(c.alphaF(), 0.25, 1e-4);
}

}  // namespace
}  // namespace ostrevane::app
