#pragma once
// Byte-level building blocks for day-file fixtures, so each table row shows its bytes.
#include <QByteArray>
#include <cstdint>
#include <string>

namespace vel::test {

inline QByteArray Le32(std::int32_t v) {
  QByteArray b;
  for (int i = 0; i < 4; ++i)
    b.append(static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF));
  return b;
}

inline QByteArray Le16(int v) {
  QByteArray b;
  b.append(static_cast<char>(v & 0xFF));
  b.append(static_cast<char>((v >> 8) & 0xFF));
  return b;
}

inline QByteArray Name(const QByteArray& name) { return char(name.size()) + name; }

// The 14 bytes before the entries.
inline QByteArray Head() { return QByteArray("TPF0") + Name("TDayBook") + '\0'; }
// The two list ends after the entries.
inline QByteArray Tail() { return QByteArray(2, '\0'); }

inline QByteArray ShortStr(const QByteArray& s) {
  return '\x06' + QByteArray(1, char(s.size())) + s;
}
inline QByteArray LongStr(const QByteArray& s) { return '\x0C' + Le32(s.size()) + s; }

inline QByteArray Pattern(int size, int seed = 1) {
  QByteArray b(size, '\0');
  for (int i = 0; i < size; ++i) b[i] = static_cast<char>((i * 31 + seed * 7) & 0xFF);
  return b;
}

// A small valid BMP file: 24 bits per pixel, BITMAPINFOHEADER, padded rows.
inline QByteArray Bmp(int width = 2, int height = 2) {
  const int stride = (width * 3 + 3) / 4 * 4;
  const int pixels = stride * (height < 0 ? -height : height);
  QByteArray b = "BM" + Le32(54 + pixels) + Le32(0) + Le32(54);
  b += Le32(40) + Le32(width) + Le32(height) + Le16(1) + Le16(24) + Le32(0) + Le32(pixels);
  b += Le32(2835) + Le32(2835) + Le32(0) + Le32(0);
  return b + Pattern(pixels, 3);
}

// A "Photo.Data" entry carrying a BMP file.
inline QByteArray PhotoEntry(const QByteArray& bmp) {
  return Name("Photo.Data") + '\x0A' + Le32(bmp.size() + 4) + Le32(bmp.size()) + bmp;
}

}  // namespace vel::test
