/*
 * Paints a large JPEG from a cache of decoded tiles. Paint finds the tiles an area lacks, has
 * Decode fetch them in one pass and Keep cut the result up, draws, and then lets Evict trim the
 * cache. held_ must follow each change to a tile's image, and clock_ stamps tiles so that the
 * lowest value marks the least recently used.
 */
#include "PictureTiles.h"

#include <QPainter>
#include <algorithm>
#include <string_view>

namespace vel {

JpegRows RowsOf(QImage& image) {
  // The returned function holds image by reference, so image must outlive the decoding call.
  return [&image](int width, int height, std::size_t& stride) -> unsigned char* {
    image = QImage(width, height, QImage::Format_RGB32);
    if (image.isNull()) return nullptr;
    stride = std::size_t(image.bytesPerLine());
    return image.bits();
  };
}

PictureTiles::PictureTiles(QByteArray bytes, QSize size) : bytes_(std::move(bytes)), size_(size) {}

// Tiles at the right and bottom edges are cut to the picture: at 600 x 300, row 1, column 2 is 88
// x 44 pixels at (512, 256).
QRect PictureTiles::TileRect(const Key& key) const {
  return QRect(key.second * kTile, key.first * kTile, kTile, kTile) & QRect(QPoint(), size_);
}

QRect PictureTiles::TileCover(const QRect& area) const {
  const QRect inside = area & QRect(QPoint(), size_);
  if (inside.isEmpty()) return {};
  const QPoint first(inside.left() / kTile * kTile, inside.top() / kTile * kTile);
  // QRect's right and bottom are inclusive: a right edge of 300 gives (300 / 256 + 1) * 256 - 1 =
  // 511.
  const QPoint last((inside.right() / kTile + 1) * kTile - 1,
                    (inside.bottom() / kTile + 1) * kTile - 1);
  return QRect(first, last) & QRect(QPoint(), size_);
}

void PictureTiles::Keep(const QRect& cover, const QImage& pixels) {
  for (int y = cover.top(); y <= cover.bottom(); y += kTile) {
    for (int x = cover.left(); x <= cover.right(); x += kTile) {
      const Key key{y / kTile, x / kTile};
      const QRect rect = TileRect(key);
      Tile& tile = tiles_[key];
      // The tile may already hold pixels, as Decode's rectangle can take in tiles already present.
      // A new tile's null image counts as 0 bytes.
      held_ -= std::size_t(tile.image.sizeInBytes());
      tile.image = pixels.copy(rect.translated(-cover.topLeft()));
      held_ += std::size_t(tile.image.sizeInBytes());
      tile.used = ++clock_;
    }
  }
}

int PictureTiles::Decode(const QRect& cover, bool checkWhole) {
  QImage pixels;
  const int number = JpegAreaPixels(
      std::string_view(bytes_.constData(), std::size_t(bytes_.size())),
      {cover.left(), cover.top(), cover.width(), cover.height()}, RowsOf(pixels), checkWhole);
  if (pixels.isNull() || (number != 0 && checkWhole)) return number;
  // Once the whole picture was checked, what fails is memory: the tiles then stay black.
  if (number != 0) pixels.fill(Qt::black);
  Keep(cover, pixels);
  return number;
}

void PictureTiles::Evict(const QRect& keep) {
  // Tiles touching the painted area are passed over, so held_ can stay above the bound when they
  // alone exceed it.
  const QRect kept = TileCover(keep);
  while (held_ > kMemoryBound) {
    auto oldest = tiles_.end();
    for (auto it = tiles_.begin(); it != tiles_.end(); ++it) {
      if (kept.intersects(TileRect(it->first))) continue;
      if (oldest == tiles_.end() || it->second.used < oldest->second.used) oldest = it;
    }
    if (oldest == tiles_.end()) return;
    held_ -= std::size_t(oldest->second.image.sizeInBytes());
    tiles_.erase(oldest);
  }
}

void PictureTiles::Paint(QPainter& painter, const QRect& area) {
  const QRect cover = TileCover(area);
  if (cover.isEmpty()) return;
  // The tiles still missing are decoded in one pass over the rectangle that holds them.
  QRect missing;
  for (int y = cover.top(); y <= cover.bottom(); y += kTile)
    for (int x = cover.left(); x <= cover.right(); x += kTile)
      if (!tiles_.count({y / kTile, x / kTile})) missing |= TileRect({y / kTile, x / kTile});
  if (!missing.isEmpty()) Decode(missing, false);
  for (int y = cover.top(); y <= cover.bottom(); y += kTile) {
    for (int x = cover.left(); x <= cover.right(); x += kTile) {
      const auto it = tiles_.find({y / kTile, x / kTile});
      // A tile is still absent here when decoding produced no image; its place is left undrawn and
      // the next Paint tries again.
      if (it == tiles_.end()) continue;
      it->second.used = ++clock_;
      painter.drawImage(TileRect(it->first).topLeft(), it->second.image);
    }
  }
  Evict(area);
}

}  // namespace vel
