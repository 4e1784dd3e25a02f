/*
 * Converts the window's logical sizes to pixels through 64-bit scaling that rounds to the nearest
 * integer.
 */
#include "shell/window/geometry.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace ostrevane::shell {

int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  std::int64_t product = std::int64_t(number) * numerator;
  std::int64_t half = std::abs(std::int64_t(denominator)) / 2;
  bool negative = (product < 0) != (denominator < 0);
  // For 7 × 1 / 2, half of the denominator (1) is added to the magnitude, giving 8 / 2 = 4; for -7
  // the sign is applied afterwards, giving -4.
  std::int64_t magnitude = (std::abs(product) + half) / std::abs(std::int64_t(denominator));
  std::int64_t result = negative ? -magnitude : magnitude;
  if (result > std::numeric_limits<int>::max() || result < std::numeric_limits<int>::min()) return -1;
  return static_cast<int>(result);
}

int ComputeWindowHeight(int workAreaPixels, int systemDpi) {
  // At 1080 pixels and 144 dpi, 1020 × 96 / 144 = 680. A zero dpi makes MulDiv return -1, which
  // the lower bound raises to 650.
  int height = MulDiv(workAreaPixels - 60, kLogicalDpi, systemDpi);
  height = std::min(height, kWindowMaxHeight);
  return std::max(height, kWindowMinHeight);
}

PixelSize MinimumTrackSize(int dpi) {
  return {MulDiv(kMinTrackWidth, dpi, kLogicalDpi), MulDiv(kMinTrackHeight, dpi, kLogicalDpi)};
}

}  // namespace ostrevane::shell
