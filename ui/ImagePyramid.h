#pragma once
// A level-of-detail pyramid of one picture: the picture itself and its successive halvings,
// so that a view can draw any zoom from a level near the display's own resolution instead of
// rescaling every pixel of a large photo at every frame.

#include <vector>

#include <QImage>
#include <QSize>

namespace tarquel {

// Halves image by averaging each 2 x 2 block of its pixels, channel by channel, rounding half
// up. The result is ceil(width / 2) x ceil(height / 2) in ARGB32_Premultiplied; a block cut by
// an odd right or bottom edge averages the 1 or 2 pixels it has. Premultiplied channels are
// what make the average of a translucent and an opaque pixel right. A null image gives a null
// image; any other format is converted first.
QImage HalveImage(const QImage& image);

class ImagePyramid {
 public:
  // No levels.
  ImagePyramid() = default;
  // Level 0 is base in ARGB32_Premultiplied (shared, not copied, when it already is in that
  // format); level k + 1 is HalveImage of level k, down to the first level of 1 x 1. A null
  // base gives no levels. The pyramid is built here, once.
  explicit ImagePyramid(const QImage& base);

  bool isEmpty() const { return m_levels.empty(); }
  int levelCount() const { return static_cast<int>(m_levels.size()); }
  // Level index, 0 <= index < levelCount().
  const QImage& level(int index) const { return m_levels[static_cast<std::size_t>(index)]; }
  // The size of level 0; 0 x 0 without levels.
  QSize size() const { return isEmpty() ? QSize(0, 0) : m_levels.front().size(); }

  // The level to draw at scale display pixels per level-0 pixel: the coarsest level that
  // still has at least one pixel per display pixel, that is the largest k with 2^-k >= scale,
  // limited to the levels there are. Scales of 1 and more, and scales that are not positive
  // numbers, give level 0. Without levels: -1.
  int LevelForScale(double scale) const;

 private:
  std::vector<QImage> m_levels;
};

}  // namespace tarquel
