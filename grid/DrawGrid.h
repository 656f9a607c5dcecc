#pragma once
// The grid pass: every pixel on a row or column whose index is a multiple of 8 (counted
// from the top-left pixel as displayed) has each channel moved 30 % toward 255.

#include <cstdint>
#include <functional>

#include "platform/Bitmap.h"

namespace tramelka {

inline constexpr std::int32_t kGridSpacing = 8;

// Called before each image row with its index, 0 to Height - 1 in order.
using RowNotification = std::function<void(std::int32_t row)>;

// trunc(0.3 * 255 + 0.7 * c), which is (765 + 7c) div 10 for every channel value.
constexpr std::uint8_t LightenChannel(std::uint8_t c) {
  return static_cast<std::uint8_t>((765 + 7 * static_cast<unsigned>(c)) / 10);
}

void DrawGrid(TBitmap& bitmap, const RowNotification& onRow);

}  // namespace tramelka
