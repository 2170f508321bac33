#pragma once
#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>

#include "day/Jpeg.h"

class QPainter;

namespace vel {

// Rows of a QImage of 32-bit pixels (Format_RGB32) that the JPEG decoders fill; the image is
// made when they know the size.
JpegRows RowsOf(QImage& image);

// A large JPEG shown at its natural size, decoded only where it is seen: square tiles decoded
// from the picture's bytes when first painted and kept within a memory bound, the least
// recently painted going first. A 3200 x 2400 photo is 30 MB of pixels; the window shows a
// few hundred thousand of them.
class PictureTiles {
 public:
  static constexpr int kTile = 256;
  // What the tiles may hold beyond those of the area being painted.
  static constexpr std::size_t kMemoryBound = 16u << 20;

  PictureTiles(QByteArray bytes, QSize size);

  QSize Size() const { return size_; }
  // The tile-aligned rectangle that covers area (inside the picture).
  QRect TileCover(const QRect& area) const;
  // Decodes cover (as TileCover gives it) into its tiles: 0 or the JPEG library's error
  // number. With checkWhole the rest of the picture is checked too (JpegAreaPixels), and
  // nothing is kept unless all of it decodes.
  int Decode(const QRect& cover, bool checkWhole);
  // Draws the picture's part inside area at its place, decoding the tiles it lacks.
  void Paint(QPainter& painter, const QRect& area);
  std::size_t HeldBytes() const { return held_; }

 private:
  using Key = std::pair<int, int>;  // row, column
  struct Tile {
    QImage image;
    std::uint64_t used = 0;
  };
  QRect TileRect(const Key& key) const;
  void Keep(const QRect& cover, const QImage& pixels);
  void Evict(const QRect& keep);

  QByteArray bytes_;
  QSize size_;
  std::map<Key, Tile> tiles_;
  std::size_t held_ = 0;
  std::uint64_t clock_ = 0;
};

}  // namespace vel
