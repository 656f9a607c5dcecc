#include "grid/DrawGrid.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace tramelka {

namespace {

constexpr std::array<std::uint8_t, 256> MakeChannelTable() {
  std::array<std::uint8_t, 256> t{};
  for (unsigned c = 0; c < 256; ++c) t[c] = LightenChannel(static_cast<std::uint8_t>(c));
  return t;
}
constexpr std::array<std::uint8_t, 256> kLighten = MakeChannelTable();

TColor LightenColor(TColor c) {
  return RGB(kLighten[GetRValue(c)], kLighten[GetGValue(c)], kLighten[GetBValue(c)]);
}

bool IsGridRow(std::int32_t y) { return y % kGridSpacing == 0; }

// Applies `pixel(x)` to the grid pixels of row y: every pixel of a grid row, else every
// eighth one. A crossing is visited once.
template <typename PixelFn>
void ForGridPixels(std::int32_t y, std::int32_t width, PixelFn pixel) {
  const std::int32_t step = IsGridRow(y) ? 1 : kGridSpacing;
  for (std::int32_t x = 0; x < width; x += step) pixel(x);
}

// 24 bits per pixel, and 32 bits per pixel with byte-aligned 8-bit channels: the colour
// bytes go through the channel table; any other byte (alpha) stays as it was.
class ByteChannelPass {
 public:
  ByteChannelPass(int bytesPerPixel, std::array<int, 3> channelBytes)
      : bytes_(bytesPerPixel), channels_(channelBytes) {}

  void Row(std::uint8_t* row, std::int32_t y, std::int32_t width) const {
    if (IsGridRow(y) && bytes_ == 3) {
      // The whole row is grid: every byte is a colour byte.
      const std::size_t n = static_cast<std::size_t>(width) * 3;
      for (std::size_t i = 0; i < n; ++i) row[i] = kLighten[row[i]];
      return;
    }
    ForGridPixels(y, width, [&](std::int32_t x) {
      std::uint8_t* p = row + static_cast<std::size_t>(x) * static_cast<std::size_t>(bytes_);
      for (int b : channels_) p[b] = kLighten[p[b]];
    });
  }

 private:
  int bytes_;
  std::array<int, 3> channels_;
};

// Byte index of an 8-bit channel inside a little-endian 32-bit pixel, if it is one.
std::optional<int> ByteOf(const ChannelMask& m) {
  if (m.width != 8 || m.shift % 8 != 0) return std::nullopt;
  return m.shift / 8;
}

// 16 bits per pixel: one table over every pixel value, built through the bitmap's own
// colour access so the stored colour is exactly what a pixel write would store.
std::vector<std::uint16_t> Make16BitTable(const PixelFormat& format) {
  std::vector<std::uint16_t> table(65536);
  TBitmap scratch = TBitmap::Create(1, 1, format);
  std::uint8_t* p = scratch.ScanLine(0);
  for (std::uint32_t v = 0; v < 65536; ++v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    scratch.SetPixel(0, 0, LightenColor(scratch.Pixel(0, 0)));
    table[v] = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
  }
  return table;
}

// Indexed images: each palette index on the grid is mapped to an index of its lightened
// colour, which is found in the palette or added to it. The pass keeps its own copy of the
// palette, so that it can also only plan, to learn whether the palette has room.
class IndexedPass {
 public:
  explicit IndexedPass(const TBitmap& bitmap)
      : bitmap_(bitmap), bpp_(bitmap.Format().bitsPerPixel), palette_(bitmap.Palette()) {
    map_.fill(-1);
  }

  // Gives every index on row y's grid pixels a target; false when the palette ran out of
  // room, and the row is then left for the 24-bit pass.
  bool PlanRow(const std::uint8_t* row, std::int32_t y, std::int32_t width) {
    planningRow_ = y;
    if (bpp_ == 8) {
      // The common case, without the bit arithmetic of the smaller depths.
      const std::int32_t step = IsGridRow(y) ? 1 : kGridSpacing;
      for (std::int32_t x = 0; x < width; x += step)
        if (map_[row[x]] < 0 && !AddTarget(row[x])) return false;
      return true;
    }
    bool ok = true;
    ForGridPixels(y, width, [&](std::int32_t x) {
      if (ok && map_[Get(row, x)] < 0) ok = AddTarget(Get(row, x));
    });
    return ok;
  }

  // Maps row y's grid pixels to the targets PlanRow gave them. Planning a whole row first
  // means a row is never left half converted.
  void ApplyRow(std::uint8_t* row, std::int32_t y, std::int32_t width) const {
    ForGridPixels(y, width, [&](std::int32_t x) {
      Set(row, x, static_cast<std::uint8_t>(map_[Get(row, x)]));
    });
  }

  // The palette with the colours added so far.
  const std::vector<RGBQuad>& Palette() const { return palette_; }

 private:
  std::uint8_t Get(const std::uint8_t* row, std::int32_t x) const {
    const auto ux = static_cast<std::size_t>(x);
    if (bpp_ == 8) return row[ux];
    const std::size_t bit = ux * static_cast<std::size_t>(bpp_);
    const unsigned shift = 8u - static_cast<unsigned>(bpp_) - static_cast<unsigned>(bit % 8);
    return static_cast<std::uint8_t>((row[bit / 8] >> shift) & ((1u << bpp_) - 1u));
  }

  void Set(std::uint8_t* row, std::int32_t x, std::uint8_t index) const {
    const auto ux = static_cast<std::size_t>(x);
    if (bpp_ == 8) {
      row[ux] = index;
      return;
    }
    const std::size_t bit = ux * static_cast<std::size_t>(bpp_);
    const unsigned shift = 8u - static_cast<unsigned>(bpp_) - static_cast<unsigned>(bit % 8);
    const unsigned mask = ((1u << bpp_) - 1u) << shift;
    row[bit / 8] = static_cast<std::uint8_t>((row[bit / 8] & ~mask) | ((unsigned{index} << shift) & mask));
  }

  static TColor ColorOf(const RGBQuad& q) { return RGB(q.red, q.green, q.blue); }
  static RGBQuad QuadOf(TColor c) { return RGBQuad{GetBValue(c), GetGValue(c), GetRValue(c), 0}; }

  bool AddTarget(std::uint8_t index) {
    // An index past the colour table shows black.
    const TColor old = index < palette_.size() ? ColorOf(palette_[index]) : RGB(0, 0, 0);
    const RGBQuad wanted = QuadOf(LightenColor(old));
    const auto found = std::find_if(palette_.begin(), palette_.end(), [&](const RGBQuad& q) {
      return q.red == wanted.red && q.green == wanted.green && q.blue == wanted.blue;
    });
    if (found != palette_.end()) {
      map_[index] = static_cast<std::int16_t>(found - palette_.begin());
      return true;
    }
    if (!paddedPastUse_ && palette_.size() < bitmap_.PaletteCapacity()) {
      // Indices past a short colour table show black; give them black entries before
      // the table grows over them, so they keep showing black.
      paddedPastUse_ = true;
      const std::size_t used = HighestIndexUsed() + 1;
      if (used > palette_.size()) palette_.resize(used, RGBQuad{});
    }
    if (palette_.size() >= bitmap_.PaletteCapacity()) return false;
    palette_.push_back(wanted);
    map_[index] = static_cast<std::int16_t>(palette_.size() - 1);
    return true;
  }

  // The highest index on a pixel that still shows its own colour. The grid pixels of the
  // rows planned before this one are left out: DrawGrid has mapped them by now, and
  // GridNeeds24Bit, which maps nothing, must come to the same answer.
  std::size_t HighestIndexUsed() const {
    std::size_t highest = 0;
    const std::int32_t width = bitmap_.Width();
    for (std::int32_t y = 0; y < bitmap_.Height(); ++y) {
      const bool planned = y < planningRow_;
      if (planned && IsGridRow(y)) continue;
      const std::uint8_t* row = bitmap_.ScanLine(y);
      if (bpp_ == 8 && !planned) {
        // A plain running maximum, which the compiler does 16 bytes at a time.
        std::uint8_t m = 0;
        for (std::int32_t x = 0; x < width; ++x) m = std::max(m, row[x]);
        highest = std::max<std::size_t>(highest, m);
      } else {
        for (std::int32_t x = 0; x < width; ++x)
          if (!planned || x % kGridSpacing != 0) highest = std::max<std::size_t>(highest, Get(row, x));
      }
    }
    return highest;
  }

  const TBitmap& bitmap_;
  int bpp_;
  std::vector<RGBQuad> palette_;
  std::array<std::int16_t, 256> map_{};
  bool paddedPastUse_ = false;
  std::int32_t planningRow_ = 0;
};

// Any other layout: colour by colour through the canvas.
void CanvasRow(TBitmap& bitmap, std::int32_t y, std::int32_t width) {
  TCanvas& canvas = bitmap.Canvas();
  ForGridPixels(y, width, [&](std::int32_t x) {
    canvas.SetPixel(x, y, LightenColor(ColorToRGB(canvas.Pixel(x, y))));
  });
}

}  // namespace

void DrawGrid(TBitmap& bitmap, const RowNotification& onRow) {
  std::optional<IndexedPass> indexed;
  std::vector<std::uint16_t> table16;
  std::optional<ByteChannelPass> bytes;

  // Chooses the fastest pass the current pixel format allows.
  auto choose = [&] {
    indexed.reset();
    bytes.reset();
    const PixelFormat& f = bitmap.Format();
    if (f.Indexed()) {
      indexed.emplace(bitmap);
    } else if (f.bitsPerPixel == 24) {
      bytes.emplace(3, std::array<int, 3>{0, 1, 2});
    } else if (f.bitsPerPixel == 32) {
      const auto r = ByteOf(f.red), g = ByteOf(f.green), b = ByteOf(f.blue);
      if (r && g && b && *r != *g && *g != *b && *r != *b) bytes.emplace(4, std::array<int, 3>{*r, *g, *b});
    } else if (f.bitsPerPixel == 16) {
      table16 = Make16BitTable(f);
    }
  };
  choose();

  for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
    if (onRow) onRow(y);
    const std::int32_t width = bitmap.Width();
    if (width <= 0) continue;
    if (indexed) {
      std::uint8_t* row = bitmap.ScanLine(y);
      if (indexed->PlanRow(row, y, width)) {
        if (indexed->Palette().size() != bitmap.Palette().size()) bitmap.SetPalette(indexed->Palette());
        indexed->ApplyRow(row, y, width);
        continue;
      }
      bitmap.ConvertTo24Bit();
      choose();
    }
    if (bytes) {
      bytes->Row(bitmap.ScanLine(y), y, width);
    } else if (!table16.empty()) {
      std::uint8_t* row = bitmap.ScanLine(y);
      ForGridPixels(y, width, [&](std::int32_t x) {
        std::uint8_t* p = row + static_cast<std::size_t>(x) * 2;
        const std::uint16_t v = table16[static_cast<std::size_t>(p[0] | (p[1] << 8))];
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
      });
    } else {
      CanvasRow(bitmap, y, width);
    }
  }
  if (bitmap.Width() > 0 && bitmap.Height() > 0) bitmap.MarkModified();
}

bool GridNeeds24Bit(const TBitmap& bitmap) {
  if (!bitmap.Format().Indexed() || bitmap.Width() <= 0) return false;
  IndexedPass plan(bitmap);
  for (std::int32_t y = 0; y < bitmap.Height(); ++y)
    if (!plan.PlanRow(bitmap.ScanLine(y), y, bitmap.Width())) return true;
  return false;
}

void SaveMarkedAs24Bit(const TBitmap& bitmap, ByteSink& sink, const RowNotification& onRow) {
  const ByteChannelPass pass(3, {0, 1, 2});
  const std::int32_t width = bitmap.Width();
  std::int32_t done = 0;
  bitmap.SaveToStreamAs24Bit(sink, [&](std::int32_t y, std::uint8_t* bgr) {
    if (onRow) onRow(done++);
    pass.Row(bgr, y, width);
  });
}

}  // namespace tramelka
