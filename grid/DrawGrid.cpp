#include "grid/DrawGrid.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "image/bmp/BmpFormat.h"

namespace tramelka {

namespace {

constexpr std::array<std::uint8_t, 256> MakeChannelTable() {
  std::array<std::uint8_t, 256> t{};
  for (unsigned c = 0; c < 256; ++c) t[c] = LightenChannel(static_cast<std::uint8_t>(c));
  return t;
}
constexpr std::array<std::uint8_t, 256> kLighten = MakeChannelTable();

TColor LightenColor(TColor c) {
  return ColorOf(kLighten[RedOf(c)], kLighten[GreenOf(c)], kLighten[BlueOf(c)]);
}

bool IsGridRow(std::int32_t y) { return y % kGridSpacing == 0; }

// Applies `pixel(x)` to the grid pixels of row y: every pixel of a grid row, else every
// eighth one. A crossing is visited once. Columns count in 64 bits: a width near 2^31 is
// one a file may give, and a 32-bit column stepping by 8 past it would wrap.
template <typename PixelFn>
void ForGridPixels(std::int32_t y, std::int32_t width, PixelFn pixel) {
  const std::size_t step = IsGridRow(y) ? 1 : kGridSpacing;
  const auto end = static_cast<std::size_t>(std::max(width, 0));
  for (std::size_t x = 0; x < end; x += step) pixel(x);
}

// Byte index of an 8-bit channel inside a little-endian 32-bit pixel, if it is one.
std::optional<int> ByteOf(const ChannelMask& m) {
  if (m.width != 8 || m.shift % 8 != 0) return std::nullopt;
  return m.shift / 8;
}

// 16 bits per pixel: one table over every pixel value, through the bitmap's own colour
// access so the stored colour is exactly what a pixel write would store. A pixel write
// stores each channel from that channel alone and keeps the bits of no channel, and the
// channels' masks do not overlap; so each channel's lightened bits are worked out once for
// each value of its own bits (32 or 64 values rather than 65536 pixel writes), and a
// table entry is put together from the three.
constexpr std::uint64_t k16BitValues = 65536;
std::vector<std::uint16_t> Make16BitTable(const PixelFormat& format) {
  const ChannelMask* channels[] = {&format.red, &format.green, &format.blue};
  std::array<std::vector<std::uint16_t>, 3> lightened;
  std::uint8_t p[2];
  for (std::size_t c = 0; c < 3; ++c) {
    const ChannelMask& m = *channels[c];
    lightened[c].resize(std::size_t{1} << m.width);
    for (std::uint32_t bits = 0; bits < lightened[c].size(); ++bits) {
      const std::uint32_t v = bits << m.shift;
      p[0] = static_cast<std::uint8_t>(v);
      p[1] = static_cast<std::uint8_t>(v >> 8);
      SetDirectPixel(format, p, 0, LightenColor(DirectPixel(format, p, 0)));
      lightened[c][bits] = static_cast<std::uint16_t>((std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8)) & m.mask);
    }
  }
  const std::uint32_t keep = ~(format.red.mask | format.green.mask | format.blue.mask);
  std::vector<std::uint16_t> table(k16BitValues);
  for (std::uint32_t v = 0; v < k16BitValues; ++v) {
    std::uint32_t out = v & keep;
    for (std::size_t c = 0; c < 3; ++c) out |= lightened[c][(v & channels[c]->mask) >> channels[c]->shift];
    table[v] = static_cast<std::uint16_t>(out);
  }
  return table;
}

// The table is made only where it pays; both ways store the same values. In an optimised
// build, marking a 16-bit image of one row took 0.05-0.11 ms colour by colour and 0.15 ms
// through the table at 4096 pixels, 0.13-0.14 ms and 0.16-0.30 ms at 8192, 0.33 ms and
// 0.22-0.24 ms at 16384.
constexpr std::uint64_t kTableFromGridPixels = 16384;

// Pixels the grid marks in an image of this size: every pixel of every eighth row, every
// eighth pixel of the others.
std::uint64_t GridPixels(std::int32_t width, std::int32_t height) {
  const auto w = static_cast<std::uint64_t>(std::max(width, 0));
  const auto h = static_cast<std::uint64_t>(std::max(height, 0));
  const std::uint64_t gridRows = (h + kGridSpacing - 1) / kGridSpacing;
  return gridRows * w + (h - gridRows) * ((w + kGridSpacing - 1) / kGridSpacing);
}

// The plan for rows of a direct-colour format, in an image of `gridPixels` grid pixels.
GridPlan PlanDirect(const PixelFormat& f, GridPlan::Output output, std::uint64_t gridPixels) {
  GridPlan plan;
  plan.output = output;
  plan.format = f;
  plan.pass = GridPlan::Pass::Direct;
  if (f.bitsPerPixel == 24) {
    plan.pass = GridPlan::Pass::Bytes;
    plan.bytesPerPixel = 3;
    plan.channelBytes = {0, 1, 2};
  } else if (f.bitsPerPixel == 32) {
    const auto r = ByteOf(f.red), g = ByteOf(f.green), b = ByteOf(f.blue);
    if (r && g && b && *r != *g && *g != *b && *r != *b) {
      plan.pass = GridPlan::Pass::Bytes;
      plan.bytesPerPixel = 4;
      plan.channelBytes = {*r, *g, *b};
    }
  } else if (f.bitsPerPixel == 16 && gridPixels >= kTableFromGridPixels) {
    plan.pass = GridPlan::Pass::Table16;
    plan.table16 = Make16BitTable(f);
  }
  return plan;
}

// For each byte of indices at `bpp` bits (1, 2 or 4), the highest of them.
std::array<std::uint8_t, 256> MakeHighestTable(int bpp) {
  std::array<std::uint8_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b) {
    const auto value = static_cast<std::uint8_t>(b);
    for (std::size_t x = 0; x < static_cast<std::size_t>(8 / bpp); ++x) t[b] = std::max(t[b], IndexAt(&value, x, bpp));
  }
  return t;
}

const std::array<std::uint8_t, 256>& HighestInByte(int bpp) {
  static const std::array<std::uint8_t, 256> one = MakeHighestTable(1);
  static const std::array<std::uint8_t, 256> two = MakeHighestTable(2);
  static const std::array<std::uint8_t, 256> four = MakeHighestTable(4);
  return bpp == 1 ? one : bpp == 2 ? two : four;
}

// Indexed images: each palette index on the grid is mapped to an index of its lightened
// colour, which is found in the palette or added to it, in the order the grid meets
// them (rows top to bottom, left to right). Where the table is full at its depth, an entry
// that no pixel of the image shows takes the colour before the depth grows: every pixel
// that keeps its colour keeps its index and its entry.
class IndexedPlanner {
 public:
  IndexedPlanner(const Image& image, UnmarkedRows& rows)
      : image_(image),
        rows_(rows),
        bpp_(image.format.bitsPerPixel),
        capacity_(std::size_t{1} << image.format.bitsPerPixel),
        palette_(image.palette) {
    map_.fill(-1);
  }

  // Gives every index on row y's grid pixels a target; false when the palette ran out of room.
  bool PlanRow(const std::uint8_t* row, std::int32_t y, std::int32_t width) {
    planningRow_ = y;
    if (bpp_ == 8) {
      // The common case, without the bit arithmetic of the smaller depths.
      const std::size_t step = IsGridRow(y) ? 1 : kGridSpacing;
      const auto end = static_cast<std::size_t>(std::max(width, 0));
      for (std::size_t x = 0; x < end; x += step)
        if (map_[row[x]] < 0 && !AddTarget(row[x])) return false;
      return true;
    }
    const auto end = static_cast<std::size_t>(std::max(width, 0));
    if (!IsGridRow(y)) return PlanPixels(row, 0, end, kGridSpacing);
    // Every pixel: a byte at a time, and a byte's pixels one by one only where one of them
    // has no target yet, which after the first rows is hardly ever.
    const std::size_t perByte = static_cast<std::size_t>(8 / bpp_);
    const std::size_t whole = end / perByte;
    for (std::size_t i = 0; i < whole; ++i)
      if (!AllMapped(row[i]) && !PlanPixels(row, i * perByte, (i + 1) * perByte, 1)) return false;
    return PlanPixels(row, whole * perByte, end, 1);
  }

  std::vector<RGBQuad> TakePalette() { return std::move(palette_); }
  // The bits per pixel the table now needs: the image's own, or a larger depth.
  int Bits() const {
    if (capacity_ <= (std::size_t{1} << bpp_)) return bpp_;
    return capacity_ <= 16 ? 4 : 8;
  }
  const std::array<std::int16_t, 256>& Map() const { return map_; }

  // Whether the rows not yet planned can change the plan no more: every index they may
  // show has its target already. Past the look over the whole image, they show no index
  // above the highest it found; before it, any index of the depth. (A row then only
  // looks up targets, so the plan is the one the rest of the rows would give.)
  bool Settled() const {
    // Every index a pixel shows is on the grid somewhere or not: once all those the look
    // found have their targets, no row can add one.
    if (shown_) return mapped_ == shownCount_;
    const std::size_t last = highest_ ? *highest_ : (std::size_t{1} << bpp_) - 1;
    if (mapped_ < last + 1) return false;
    for (std::size_t i = 0; i <= last; ++i)
      if (map_[i] < 0) return false;
    return true;
  }

 private:
  // Gives a target to the index of every `step`th pixel from `from` up to `to`, in order;
  // false when the palette ran out of room.
  bool PlanPixels(const std::uint8_t* row, std::size_t from, std::size_t to, std::size_t step) {
    for (std::size_t x = from; x < to; x += step) {
      const std::uint8_t index = IndexAt(row, x, bpp_);
      if (map_[index] < 0 && !AddTarget(index)) return false;
    }
    return true;
  }

  // Whether every index in a byte of a row below 8 bits has its target: a table over the
  // 256 bytes, made again where a target was added since.
  bool AllMapped(std::uint8_t byte) {
    if (allMappedAt_ != mapped_) {
      const auto perByte = static_cast<std::size_t>(8 / bpp_);
      for (unsigned b = 0; b < 256; ++b) {
        const auto value = static_cast<std::uint8_t>(b);
        bool all = true;
        for (std::size_t x = 0; x < perByte; ++x) all = all && map_[IndexAt(&value, x, bpp_)] >= 0;
        allMapped_[b] = all;
      }
      allMappedAt_ = mapped_;
    }
    return allMapped_[byte];
  }

  static TColor ColorOf(const RGBQuad& q) { return tramelka::ColorOf(q.red, q.green, q.blue); }
  static RGBQuad QuadOf(TColor c) { return RGBQuad{BlueOf(c), GreenOf(c), RedOf(c), 0}; }

  bool AddTarget(std::uint8_t index) {
    // An index past the colour table shows black.
    const TColor old = index < palette_.size() ? ColorOf(palette_[index]) : tramelka::ColorOf(0, 0, 0);
    const RGBQuad wanted = QuadOf(LightenColor(old));
    const auto found = std::find_if(palette_.begin(), palette_.end(), [&](const RGBQuad& q) {
      return q.red == wanted.red && q.green == wanted.green && q.blue == wanted.blue;
    });
    if (found != palette_.end()) {
      MapTo(index, static_cast<std::size_t>(found - palette_.begin()));
      return true;
    }
    if (!paddedPastUse_ && palette_.size() < capacity_) {
      // Indices past a short colour table show black; give them black entries before
      // the table grows over them, so they keep showing black.
      paddedPastUse_ = true;
      highest_ = HighestIndexUsed();
      const std::size_t used = *highest_ + 1;
      if (used > palette_.size()) palette_.resize(used, RGBQuad{});
    }
    if (palette_.size() >= capacity_) {
      // An entry no pixel shows, and that no index maps to yet, takes the colour: the file
      // keeps its depth and its table's size.
      if (const std::optional<std::size_t> free = FreeEntry()) {
        palette_[*free] = wanted;
        MapTo(index, *free);
        return true;
      }
      // The next indexed depth: its table keeps every entry and index and has room. A full
      // table has an entry for every index, so nothing is left to pad.
      if (capacity_ >= 256) return false;
      capacity_ = capacity_ < 16 ? 16 : 256;
      paddedPastUse_ = true;
    }
    palette_.push_back(wanted);
    MapTo(index, palette_.size() - 1);
    return true;
  }

  void MapTo(std::uint8_t index, std::size_t entry) {
    map_[index] = static_cast<std::int16_t>(entry);
    target_[entry] = true;
    ++mapped_;
  }

  // The first entry of the table that no pixel shows and no index maps to, if any; the
  // look over the whole image that finds which indices the pixels show is made at the
  // first call. An entry once given out is a target from then on.
  std::optional<std::size_t> FreeEntry() {
    if (!shown_) shown_ = ShownIndices();
    for (; nextFree_ < palette_.size(); ++nextFree_)
      if (!(*shown_)[nextFree_] && !target_[nextFree_]) return nextFree_;
    return std::nullopt;
  }

  // Which indices the pixels of the whole image show, grid pixels included (a grid
  // pixel's own entry is where its target's colour comes from). Whole bytes of indices are
  // noted by value and taken apart only the first time a value is met; the last, partial
  // byte of a row index by index, since the bits past the width are not pixels. The look
  // stops once every index of the depth has been seen.
  std::array<bool, 256> ShownIndices() {
    std::array<bool, 256> shown{};
    std::array<bool, 256> byteSeen{};
    const std::size_t all = std::size_t{1} << bpp_;
    shownCount_ = 0;
    const auto note = [&](std::uint8_t index) {
      if (!shown[index]) {
        shown[index] = true;
        ++shownCount_;
      }
    };
    const auto width = static_cast<std::size_t>(std::max(image_.width, 0));
    const std::size_t perByte = static_cast<std::size_t>(8 / bpp_);
    const std::size_t whole = width / perByte;
    for (std::int32_t y = 0; y < image_.height && shownCount_ < all; ++y) {
      const std::uint8_t* row = rows_.ScanRow(y);
      for (std::size_t i = 0; i < whole; ++i) {
        if (byteSeen[row[i]]) continue;
        byteSeen[row[i]] = true;
        for (std::size_t x = 0; x < perByte; ++x) note(IndexAt(&row[i], x, bpp_));
      }
      for (std::size_t x = whole * perByte; x < width; ++x) note(IndexAt(row, x, bpp_));
    }
    return shown;
  }

  // The highest index on a pixel that still shows its own colour once the rows planned
  // before this one are marked: their grid pixels are left out, since they will show a
  // target the table already holds. A look over the whole image, made at most once.
  std::size_t HighestIndexUsed() const {
    std::size_t highest = 0;
    const auto width = static_cast<std::size_t>(std::max(image_.width, 0));
    for (std::int32_t y = 0; y < image_.height; ++y) {
      const bool planned = y < planningRow_;
      if (planned && IsGridRow(y)) continue;
      const std::uint8_t* row = rows_.ScanRow(y);
      if (!planned) {
        highest = std::max<std::size_t>(highest, HighestIn(row, width));
      } else {
        for (std::size_t x = 0; x < width; ++x)
          if (x % kGridSpacing != 0) highest = std::max<std::size_t>(highest, IndexAt(row, x, bpp_));
      }
    }
    return highest;
  }

  // The highest index of the first `width` pixels of a row.
  std::uint8_t HighestIn(const std::uint8_t* row, std::size_t width) const {
    std::uint8_t m = 0;
    if (bpp_ == 8) {
      // A plain running maximum, which the compiler does 16 bytes at a time.
      for (std::size_t x = 0; x < width; ++x) m = std::max(m, row[x]);
      return m;
    }
    // Whole bytes through a table of the highest index each holds; the last, partial one
    // index by index, since the bits past the width are not pixels.
    const std::array<std::uint8_t, 256>& highestInByte = HighestInByte(bpp_);
    const std::size_t perByte = static_cast<std::size_t>(8 / bpp_);
    const std::size_t whole = width / perByte;
    for (std::size_t i = 0; i < whole; ++i) m = std::max(m, highestInByte[row[i]]);
    for (std::size_t x = whole * perByte; x < width; ++x) m = std::max(m, IndexAt(row, x, bpp_));
    return m;
  }

  const Image& image_;
  UnmarkedRows& rows_;
  int bpp_;
  std::size_t capacity_;
  std::vector<RGBQuad> palette_;
  std::array<std::int16_t, 256> map_{};
  bool paddedPastUse_ = false;
  std::int32_t planningRow_ = 0;
  std::size_t mapped_ = 0;                // indices with a target
  std::optional<std::size_t> highest_;    // from the look over the whole image, once made
  std::array<bool, 256> target_{};        // entries some index maps to
  std::optional<std::array<bool, 256>> shown_;  // indices the pixels show, once looked for
  std::size_t shownCount_ = 0;
  std::size_t nextFree_ = 0;              // no entry before it is free
  std::array<bool, 256> allMapped_{};     // AllMapped's table, made when mapped_ was allMappedAt_
  std::size_t allMappedAt_ = SIZE_MAX;
};

const GridPlan& Plan24Bit() {
  static const GridPlan plan = PlanDirect(bmp::PlainFormat(24), GridPlan::Output::As24Bit, 0);
  return plan;
}

}  // namespace

GridPlan PlanGrid(const Image& unmarked, UnmarkedRows& rows) {
  const PixelFormat& f = unmarked.format;
  if (!f.Indexed()) return PlanDirect(f, GridPlan::Output::InPlace, GridPixels(unmarked.width, unmarked.height));
  IndexedPlanner planner(unmarked, rows);
  const std::int32_t width = unmarked.width;
  if (width > 0)
    for (std::int32_t y = 0; y < unmarked.height; ++y) {
      if (!planner.PlanRow(rows.Row(y), y, width)) return Plan24Bit();
      // The rest of the rows would change nothing: they are not read.
      if (planner.Settled()) break;
    }
  GridPlan plan;
  plan.output = GridPlan::Output::InPlace;
  plan.pass = GridPlan::Pass::Indexed;
  plan.format = f;
  plan.sourceBits = f.bitsPerPixel;
  if (planner.Bits() != f.bitsPerPixel) {
    plan.output = GridPlan::Output::Promoted;
    plan.format = bmp::PlainFormat(planner.Bits());
  }
  plan.palette = planner.TakePalette();
  plan.indexMap = planner.Map();
  const int bpp = plan.format.bitsPerPixel;
  for (unsigned b = 0; b < 256; ++b) {
    const auto from = static_cast<std::uint8_t>(b);
    std::uint8_t& to = plan.byteMap[b];
    to = from;
    for (std::size_t x = 0; x < static_cast<std::size_t>(8 / bpp); ++x)
      SetIndexAt(&to, x, bpp, static_cast<std::uint8_t>(plan.indexMap[IndexAt(&from, x, bpp)]));
    std::uint8_t& first = plan.firstMap[b];
    first = from;
    SetIndexAt(&first, 0, bpp, static_cast<std::uint8_t>(plan.indexMap[IndexAt(&from, 0, bpp)]));
  }
  return plan;
}

namespace {

// For each byte of indices at `in` bits, the same indices at `out` bits: (8 / in) * out / 8
// bytes, which is 4 from 1 bit and 2 from 2 or 4 bits.
using WidenTable = std::array<std::array<std::uint8_t, 4>, 256>;
WidenTable MakeWidenTable(int in, int out) {
  WidenTable t{};
  for (unsigned b = 0; b < 256; ++b) {
    const std::uint8_t from = static_cast<std::uint8_t>(b);
    for (std::size_t x = 0; x < static_cast<std::size_t>(8 / in); ++x)
      SetIndexAt(t[b].data(), x, out, IndexAt(&from, x, in));
  }
  return t;
}

// The depth a table grows to follows from the one it had: at most twice its entries, so
// 1 and 2 bits always go to 4, and 4 to 8.
const WidenTable& WidenTableFor(int in) {
  static const WidenTable oneToFour = MakeWidenTable(1, 4);
  static const WidenTable twoToFour = MakeWidenTable(2, 4);
  static const WidenTable fourToEight = MakeWidenTable(4, 8);
  return in == 1 ? oneToFour : in == 2 ? twoToFour : fourToEight;
}

}  // namespace

void PromoteRow(const GridPlan& plan, const std::uint8_t* from, std::uint8_t* to, std::size_t stride,
                std::int32_t width) {
  std::memset(to, 0, stride);
  const int in = plan.sourceBits, out = plan.format.bitsPerPixel;
  const auto end = static_cast<std::size_t>(std::max(width, 0));
  // Whole source bytes through a table, a byte at a time; the last, partial one index by
  // index so that the bits past the width stay zero.
  const std::size_t perByte = static_cast<std::size_t>(8 / in);
  const std::size_t whole = end / perByte;
  const std::size_t outBytes = perByte * static_cast<std::size_t>(out) / 8;
  const WidenTable& table = WidenTableFor(in);
  // A copy of a size the compiler knows is a store; of one it does not, a call a byte.
  if (outBytes == 2)
    for (std::size_t i = 0; i < whole; ++i) std::memcpy(to + i * 2, table[from[i]].data(), 2);
  else
    for (std::size_t i = 0; i < whole; ++i) std::memcpy(to + i * 4, table[from[i]].data(), 4);
  for (std::size_t x = whole * perByte; x < end; ++x) SetIndexAt(to, x, out, IndexAt(from, x, in));
}

Image MarkedHeaders(const Image& unmarked, const GridPlan& plan) {
  Image out;
  out.width = unmarked.width;
  out.height = unmarked.height;
  out.topDown = unmarked.topDown;
  out.format = plan.format;
  out.palette = plan.pass == GridPlan::Pass::Indexed ? plan.palette : std::vector<RGBQuad>{};
  out.stride = static_cast<std::size_t>(RowStride(static_cast<std::uint64_t>(unmarked.width), plan.format.bitsPerPixel));
  out.source = unmarked.source;
  return out;
}

void MarkRow(const GridPlan& plan, std::uint8_t* row, std::int32_t y, std::int32_t width) {
  switch (plan.pass) {
    case GridPlan::Pass::Bytes:
      if (IsGridRow(y) && plan.bytesPerPixel == 3) {
        // The whole row is grid: every byte is a colour byte. The formula in 16-bit lanes
        // rather than the table: the compiler does it 16 bytes at a time, about four times
        // the table's speed.
        const std::size_t n = static_cast<std::size_t>(width) * 3;
        for (std::size_t i = 0; i < n; ++i)
          row[i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(765 + 7 * row[i]) / 10);
        return;
      }
      ForGridPixels(y, width, [&](std::size_t x) {
        std::uint8_t* p = row + x * static_cast<std::size_t>(plan.bytesPerPixel);
        for (int b : plan.channelBytes) p[b] = kLighten[p[b]];
      });
      return;
    case GridPlan::Pass::Indexed: {
      const int bpp = plan.format.bitsPerPixel;
      const auto end = static_cast<std::size_t>(std::max(width, 0));
      if (!IsGridRow(y)) {
        // Every eighth pixel, the first of its byte (byte x * bpp / 8) at every depth.
        const auto bytesPerStep = static_cast<std::size_t>(bpp);
        for (std::size_t x = 0, at = 0; x < end; x += kGridSpacing, at += bytesPerStep) row[at] = plan.firstMap[row[at]];
        return;
      }
      // Every pixel: whole bytes through byteMap, the last partial one index by index, so
      // that the bits past the width stay as they are.
      const std::size_t perByte = static_cast<std::size_t>(8 / bpp);
      const std::size_t whole = end / perByte;
      for (std::size_t i = 0; i < whole; ++i) row[i] = plan.byteMap[row[i]];
      for (std::size_t x = whole * perByte; x < end; ++x)
        SetIndexAt(row, x, bpp, static_cast<std::uint8_t>(plan.indexMap[IndexAt(row, x, bpp)]));
      return;
    }
    case GridPlan::Pass::Table16:
      ForGridPixels(y, width, [&](std::size_t x) {
        std::uint8_t* p = row + x * 2;
        const std::uint16_t v = plan.table16[static_cast<std::size_t>(p[0] | (p[1] << 8))];
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
      });
      return;
    case GridPlan::Pass::Direct:
      ForGridPixels(y, width, [&](std::size_t x) {
        const auto column = static_cast<std::int32_t>(x);  // below the width, so it fits
        SetDirectPixel(plan.format, row, column, LightenColor(DirectPixel(plan.format, row, column)));
      });
      return;
  }
}

RowMarker::RowMarker(const Image& unmarked, const GridPlan& plan) : plan_(plan), width_(unmarked.width) {
  if (plan.output == GridPlan::Output::As24Bit) to24Bit_.emplace(unmarked.format, unmarked.palette, unmarked.width);
}

std::uint8_t* RowMarker::Mark(std::uint8_t* from, std::uint8_t* to, std::size_t stride, std::int32_t y) const {
  std::uint8_t* row = from;
  if (to24Bit_) {
    to24Bit_->Row(from, to, stride);
    row = to;
  } else if (plan_.output == GridPlan::Output::Promoted) {
    PromoteRow(plan_, from, to, stride, width_);
    row = to;
  }
  MarkRow(plan_, row, y, width_);
  return row;
}

}  // namespace tramelka
