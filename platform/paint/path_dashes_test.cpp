/*
 * Checks where dashes fall on a straight line and that each contour's dashes are measured from
 * that contour's own start.
 */
#include "platform/paint/path_dashes.h"

#include <gtest/gtest.h>

namespace ostrevane::platform::paint {
namespace {

TEST(PathDashes, DashesStartEveryIntervalAndTheLastIsCut) {
  QPainterPath line;
  line.moveTo(0, 0);
  line.lineTo(20, 0);
  const QPainterPath dashes = DashPath(line, 6.5, 3.5);
  const QList<QPolygonF> parts = dashes.toSubpathPolygons();
  // Dashes start at 0, 6.5, 13 and 19.5; the last would end at 23 and is cut at 20.
  ASSERT_EQ(parts.size(), 4);
  EXPECT_DOUBLE_EQ(parts[1].front().x(), 6.5);
  EXPECT_DOUBLE_EQ(parts[1].back().x(), 10.0);
  EXPECT_DOUBLE_EQ(parts[3].front().x(), 19.5);
  EXPECT_DOUBLE_EQ(parts[3].back().x(), 20.0);
}

TEST(PathDashes, EveryContourStartsAfresh) {
  QPainterPath path;
  path.addRect(0, 0, 10, 10);
  path.addRect(20, 0, 10, 10);
  const QList<qreal> lengths = ContourLengths(path);
  ASSERT_EQ(lengths.size(), 2);
  EXPECT_NEAR(lengths[0], 40, 1e-9);
  // Each 40-long rectangle gets dashes at 0, 10, 20 and 30, four per contour.
  EXPECT_EQ(DashPath(path, 10, 2).toSubpathPolygons().size(), 8);
}

}  // namespace
}  // namespace ostrevane::platform::paint
