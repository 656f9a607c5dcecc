#pragma once
// Storing a colour in one pixel, for tests that draw their pictures into a bitmap, through
// the bitmap's public rows: the nearest colour the format holds, which for an indexed image
// is the nearest palette entry (squared distance over the three channels, the first of
// equals). A point outside the image is left alone.

#include <cstddef>
#include <cstdint>

#include "reference/Bitmap.h"

namespace tramelka::test {

inline void SetPixel(TBitmap& bitmap, std::int32_t x, std::int32_t y, TColor color) {
  if (x < 0 || y < 0 || x >= bitmap.Width() || y >= bitmap.Height()) return;
  std::uint8_t* row = bitmap.ScanLine(y);
  const PixelFormat& f = bitmap.Format();
  if (!f.Indexed()) {
    SetDirectPixel(f, row, x, color);
    return;
  }
  std::size_t best = 0;
  int bestDistance = -1;
  for (std::size_t i = 0; i < bitmap.Palette().size(); ++i) {
    const RGBQuad& q = bitmap.Palette()[i];
    const int dr = q.red - RedOf(color), dg = q.green - GreenOf(color), db = q.blue - BlueOf(color);
    const int d = dr * dr + dg * dg + db * db;
    if (bestDistance < 0 || d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  SetIndexAt(row, static_cast<std::size_t>(x), f.bitsPerPixel, static_cast<std::uint8_t>(best));
}

}  // namespace tramelka::test
