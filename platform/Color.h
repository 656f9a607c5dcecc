#pragma once
// TColor: red in the lowest byte, green in the next, blue in the third. A value with the
// top bit set names a system colour by the index in its lowest byte.

#include <cstdint>

namespace tramelka {

using TColor = std::uint32_t;

constexpr std::uint8_t GetRValue(TColor c) { return static_cast<std::uint8_t>(c); }
constexpr std::uint8_t GetGValue(TColor c) { return static_cast<std::uint8_t>(c >> 8); }
constexpr std::uint8_t GetBValue(TColor c) { return static_cast<std::uint8_t>(c >> 16); }
constexpr TColor RGB(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return TColor{r} | (TColor{g} << 8) | (TColor{b} << 16);
}

// Replaces a system-colour value by the current colour for its index; every other value
// is returned unchanged (also one whose top byte is non-zero but below 0x80).
TColor ColorToRGB(TColor c);

}  // namespace tramelka
