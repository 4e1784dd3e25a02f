/*
 * Blurs premultiplied ARGB32 images with three successive box blurs per axis, which together
 * approximate a Gaussian, and draws blurred path fills through an offscreen buffer.
 * FillBlurredPath renders the path into a transparent buffer at device resolution and hands it to
 * BlurImage with sigma converted to device pixels. It then draws the buffer back over the padded
 * bounds. BlurImage takes box widths from boxesForGauss and runs boxPass over every row, then
 * every column, once per box.
 */
#include "platform/paint/blur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace ostrevane::platform::paint {
namespace {

// Box sizes for three passes that approximate a Gaussian (the classic "boxes for gauss").
std::array<int, 3> boxesForGauss(qreal sigma) {
  // For sigma 5, ideal is sqrt(101) ≈ 10.05 and lower becomes 9 (odd), upper 11. Then m = (300 −
  // 243 − 108 − 9) / −40 = 1.5, which rounds to 2, giving boxes 9, 9, 11.
  const qreal ideal = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
  int lower = static_cast<int>(std::floor(ideal));
  if (lower % 2 == 0) --lower;
  const int upper = lower + 2;
  const qreal m = (12.0 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9.0) / (-4.0 * lower - 4.0);
  const int smaller = static_cast<int>(std::round(m));
  std::array<int, 3> sizes{};
  for (int i = 0; i < 3; ++i) sizes[i] = i < smaller ? lower : upper;
  return sizes;
}

// One running-sum box pass over `count` pixels, four channels each.
void boxPass(const quint32* in, quint32* out, int count, int stride, int radius) {
  // `in` is contiguous; `out` is `stride` pixels apart.
  if (radius <= 0) {
    for (int i = 0; i < count; ++i) out[i * stride] = in[i];
    return;
  }
  const int window = 2 * radius + 1;
  long sum[4] = {0, 0, 0, 0};
  auto add = [&](int index, int sign) {
    if (index < 0 || index >= count) return;  // transparent outside the image
    const quint32 p = in[index];
    sum[0] += sign * static_cast<long>((p >> 24) & 0xFF);
    sum[1] += sign * static_cast<long>((p >> 16) & 0xFF);
    sum[2] += sign * static_cast<long>((p >> 8) & 0xFF);
    sum[3] += sign * static_cast<long>(p & 0xFF);
  };
  // Primes the window with the radius pixels before index 0 and those after it up to radius − 1.
  // The loop adds the leading pixel before each output and drops the trailing one after it.
  for (int i = -radius; i < radius; ++i) add(i, 1);
  for (int i = 0; i < count; ++i) {
    add(i + radius, 1);
    // Adds half the window before dividing so the average rounds to nearest; out-of-range pixels
    // count as zero, so edges fade toward transparent.
    auto channel = [&](int c) { return static_cast<quint32>((sum[c] + window / 2) / window) & 0xFF; };
    out[i * stride] = (channel(0) << 24) | (channel(1) << 16) | (channel(2) << 8) | channel(3);
    add(i - radius, -1);
  }
}

}  // namespace

qreal SigmaForBlurRadius(qreal blurRadius) {
  return blurRadius > 0 ? blurRadius * 0.57735 + 0.5 : 0.0;
}

void BlurImage(QImage& image, qreal sigma) {
  if (sigma <= 0 || image.isNull()) return;
  if (image.format() != QImage::Format_ARGB32_Premultiplied) {
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  const int width = image.width();
  const int height = image.height();
  const int stride = static_cast<int>(image.bytesPerLine() / 4);
  auto* pixels = reinterpret_cast<quint32*>(image.bits());
  std::vector<quint32> scratch(static_cast<size_t>(std::max(width, height)));
  for (int box : boxesForGauss(sigma)) {
    const int radius = (box - 1) / 2;
    for (int y = 0; y < height; ++y) {
      quint32* row = pixels + static_cast<ptrdiff_t>(y) * stride;
      // The row is copied first because the pass writes back into the same pixels it reads.
      std::copy(row, row + width, scratch.begin());
      boxPass(scratch.data(), row, width, 1, radius);
    }
    for (int x = 0; x < width; ++x) {
      for (int y = 0; y < height; ++y) scratch[y] = pixels[static_cast<ptrdiff_t>(y) * stride + x];
      boxPass(scratch.data(), pixels + x, height, stride, radius);
    }
  }
}

void FillBlurredPath(QPainter& painter, const QPainterPath& path, const QColor& color, qreal sigma) {
  if (sigma <= 0) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, color);
    painter.restore();
    return;
  }
  const QTransform transform = painter.worldTransform();
  // Device pixels per logical unit: a 2x world scale on a display ratio of 1 gives sqrt(4) = 2.
  const qreal scale = std::sqrt(std::abs(transform.determinant())) * painter.device()->devicePixelRatioF();
  // Padding of three sigma leaves room for the tail; sigma 5 adds 15 on every side.
  const qreal margin = std::ceil(3.0 * sigma);
  const QRectF area = path.boundingRect().adjusted(-margin, -margin, margin, margin);
  const QSize pixels(std::max(1, static_cast<int>(std::ceil(area.width() * scale))),
                     std::max(1, static_cast<int>(std::ceil(area.height() * scale))));
  QImage buffer(pixels, QImage::Format_ARGB32_Premultiplied);
  buffer.fill(Qt::transparent);
  {
    QPainter shape(&buffer);
    shape.setRenderHint(QPainter::Antialiasing);
    shape.scale(scale, scale);
    shape.translate(-area.topLeft());
    shape.fillPath(path, color);
  }
  BlurImage(buffer, sigma * scale);
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(area, buffer);
  painter.restore();
}

}  // namespace ostrevane::platform::paint
