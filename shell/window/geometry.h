#pragma once

// Window sizes in logical units (96 per inch) and their conversion to pixels.

namespace ostrevane::shell {

inline constexpr int kLogicalDpi = 96;
inline constexpr int kWindowOriginX = 30;
inline constexpr int kWindowOriginY = 30;
inline constexpr int kWindowWidth = 520;
inline constexpr int kWindowMinHeight = 650;
inline constexpr int kWindowMaxHeight = 880;
inline constexpr int kMinTrackWidth = 400;
inline constexpr int kMinTrackHeight = 650;

// number × numerator / denominator with a 64-bit product, rounded to the nearest integer (halves
// away from zero); -1 when the denominator is 0 or the result does not fit an int.
int MulDiv(int number, int numerator, int denominator);

// The window's height for a work area of `workAreaPixels` at `systemDpi`: 60 pixels of margin
// converted to logical units, then lowered to 880 and raised to 650.
int ComputeWindowHeight(int workAreaPixels, int systemDpi);

struct PixelSize {
  int width = 0;
  int height = 0;
};

// The minimum track size (400 × 650 logical units) in pixels at `dpi`.
PixelSize MinimumTrackSize(int dpi);

}  // namespace ostrevane::shell
