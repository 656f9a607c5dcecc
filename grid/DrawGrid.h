#pragma once
// The grid pass: every pixel on a row or column whose index is a multiple of 8 (counted
// from the top-left pixel as displayed) has each channel moved 30 % toward 255.

#include <cstdint>
#include <functional>

#include "platform/Bitmap.h"
#include "platform/ByteStream.h"

namespace tramelka {

inline constexpr std::int32_t kGridSpacing = 8;

// Called before each image row with its index, 0 to Height - 1 in order.
using RowNotification = std::function<void(std::int32_t row)>;

// trunc(0.3 * 255 + 0.7 * c), which is (765 + 7c) div 10 for every channel value.
constexpr std::uint8_t LightenChannel(std::uint8_t c) {
  return static_cast<std::uint8_t>((765 + 7 * static_cast<unsigned>(c)) / 10);
}

void DrawGrid(TBitmap& bitmap, const RowNotification& onRow);

// True when DrawGrid would re-store the bitmap as 24 bits per pixel: an indexed image whose
// palette has no room for the lightened colours its grid needs.
bool GridNeeds24Bit(const TBitmap& bitmap);

// Writes exactly what DrawGrid followed by SaveToStream writes for such an image, with the
// same row notifications, but leaves the bitmap as it is and never holds the 24-bit image:
// each row is converted, marked and written on its own. Rows are marked in the file's
// order (bottom row first in a bottom-up file); the notifications count them 0 to
// Height - 1 all the same, since the file is only whole once every row is written.
void SaveMarkedAs24Bit(const TBitmap& bitmap, ByteSink& sink, const RowNotification& onRow);

}  // namespace tramelka
