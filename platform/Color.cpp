/*
 * Turns system-colour values into plain ones through a fixed table, so the result does not depend
 * on the desktop; plain values pass through.
 */
#include "platform/Color.h"

#include <array>

namespace tramelka {

namespace {
// A fixed classic desktop scheme stands in for the system's current colours.
constexpr std::array<TColor, 31> kSystemColors = {
    RGB(212, 208, 200), RGB(58, 110, 165),  RGB(10, 36, 106),   RGB(128, 128, 128),
    RGB(212, 208, 200), RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),
    RGB(0, 0, 0),       RGB(255, 255, 255), RGB(212, 208, 200), RGB(212, 208, 200),
    RGB(128, 128, 128), RGB(10, 36, 106),   RGB(255, 255, 255), RGB(212, 208, 200),
    RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),       RGB(212, 208, 200),
    RGB(255, 255, 255), RGB(64, 64, 64),    RGB(212, 208, 200), RGB(0, 0, 0),
    RGB(255, 255, 225), RGB(181, 181, 181), RGB(0, 0, 128),     RGB(166, 202, 240),
    RGB(192, 192, 192), RGB(49, 106, 197),  RGB(236, 233, 216)};
}  // namespace

TColor ColorToRGB(TColor c) {
  if ((c & 0x80000000u) == 0) return c;
  // Only the low byte picks the entry: 0x80000005 gives index 5, white. The table ends at index
  // 30, so 0x8000001F gives 0, black.
  const auto index = c & 0xFFu;
  return index < kSystemColors.size() ? kSystemColors[index] : 0;
}

}  // namespace tramelka
