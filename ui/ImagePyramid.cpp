#include "ui/ImagePyramid.h"

#include <cstdint>

namespace tarquel {

namespace {

// The four channels of a premultiplied pixel, summed over up to four pixels.
struct ChannelSums {
  uint32_t alpha = 0;
  uint32_t red = 0;
  uint32_t green = 0;
  uint32_t blue = 0;

  void Add(QRgb pixel) {
    alpha += static_cast<uint32_t>(qAlpha(pixel));
    red += static_cast<uint32_t>(qRed(pixel));
    green += static_cast<uint32_t>(qGreen(pixel));
    blue += static_cast<uint32_t>(qBlue(pixel));
  }
  // The rounded mean of count pixels. Every mean of premultiplied pixels is premultiplied
  // again: no channel can exceed the mean alpha.
  QRgb Mean(uint32_t count) const {
    const uint32_t half = count / 2;
    return qRgba(static_cast<int>((red + half) / count), static_cast<int>((green + half) / count),
                 static_cast<int>((blue + half) / count), static_cast<int>((alpha + half) / count));
  }
};

// ChannelSums::Mean of four whole pixels, two channels at a time: each 16-bit lane holds one
// channel's sum (at most 4 x 255), so the lanes never carry into each other.
inline QRgb MeanOfFour(QRgb a, QRgb b, QRgb c, QRgb d) {
  constexpr uint32_t kLanes = 0x00FF00FFu;
  constexpr uint32_t kHalf = 0x00020002u;  // rounds half up
  const uint32_t blueRed = (a & kLanes) + (b & kLanes) + (c & kLanes) + (d & kLanes) + kHalf;
  const uint32_t greenAlpha =
      ((a >> 8) & kLanes) + ((b >> 8) & kLanes) + ((c >> 8) & kLanes) + ((d >> 8) & kLanes) + kHalf;
  return ((blueRed >> 2) & kLanes) | (((greenAlpha >> 2) & kLanes) << 8);
}

}  // namespace

QImage HalveImage(const QImage& image) {
  if (image.isNull()) {
    return QImage();
  }
  const QImage source = image.format() == QImage::Format_ARGB32_Premultiplied
                            ? image
                            : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const int width = source.width();
  const int height = source.height();
  const int halfWidth = (width + 1) / 2;
  const int halfHeight = (height + 1) / 2;
  QImage half(halfWidth, halfHeight, QImage::Format_ARGB32_Premultiplied);
  if (half.isNull()) {
    return QImage();  // out of memory: the caller gets no further levels
  }
  const int fullBlocks = width / 2;  // blocks with two columns
  for (int y = 0; y < halfHeight; ++y) {
    const int top = 2 * y;
    const bool twoRows = top + 1 < height;
    const auto* upper = reinterpret_cast<const QRgb*>(source.constScanLine(top));
    const auto* lower =
        twoRows ? reinterpret_cast<const QRgb*>(source.constScanLine(top + 1)) : nullptr;
    auto* out = reinterpret_cast<QRgb*>(half.scanLine(y));
    int x = 0;
    if (twoRows) {
      for (; x < fullBlocks; ++x) {
        out[x] = MeanOfFour(upper[2 * x], upper[2 * x + 1], lower[2 * x], lower[2 * x + 1]);
      }
    }
    for (; x < halfWidth; ++x) {
      const int left = 2 * x;
      const bool twoColumns = left + 1 < width;
      ChannelSums sums;
      sums.Add(upper[left]);
      if (twoColumns) {
        sums.Add(upper[left + 1]);
      }
      if (twoRows) {
        sums.Add(lower[left]);
        if (twoColumns) {
          sums.Add(lower[left + 1]);
        }
      }
      out[x] = sums.Mean((twoRows ? 2u : 1u) * (twoColumns ? 2u : 1u));
    }
  }
  return half;
}

ImagePyramid::ImagePyramid(const QImage& base) {
  if (base.isNull()) {
    return;
  }
  m_levels.push_back(base.format() == QImage::Format_ARGB32_Premultiplied
                         ? base
                         : base.convertToFormat(QImage::Format_ARGB32_Premultiplied));
  while (m_levels.back().width() > 1 || m_levels.back().height() > 1) {
    QImage next = HalveImage(m_levels.back());
    if (next.isNull()) {
      break;
    }
    m_levels.push_back(std::move(next));
  }
}

int ImagePyramid::LevelForScale(double scale) const {
  if (isEmpty()) {
    return -1;
  }
  if (!(scale > 0.0) || scale >= 1.0) {
    return 0;
  }
  // 2^-k >= scale  <=>  k <= log2(1 / scale). The loop avoids the rounding of log2 at exact
  // powers of two, where the level of exactly one pixel per display pixel must be chosen.
  int level = 0;
  double levelScale = 1.0;
  while (level + 1 < levelCount() && levelScale / 2.0 >= scale) {
    levelScale /= 2.0;
    ++level;
  }
  return level;
}

}  // namespace tarquel
