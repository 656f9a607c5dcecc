/*
 * Writes a copy of a PNG with its grid pixels lightened, and checks whether one PNG is such a copy
 * of another. Planning comes first: it settles the output format, the entry table and the
 * transparency, and reads the pixels beforehand where the image is indexed or has a transparent
 * colour. Writing then reads the source again through a second reader and turns each stored row
 * into an output row by that plan. Interlaced images go pass by pass, with each pixel's place
 * worked out in displayed coordinates before the grid test. The check builds the expected rows by
 * the same plan and compares both images as 16-bit RGBA.
 */
#include "grid/PngMarking.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "core/Exceptions.h"
#include "grid/DrawGrid.h"
#include "image/PixelFormat.h"

namespace tramelka {

namespace {

using png::ColorType;

// The rows of every pass in turn, read from a file through a reader of its own.
template <typename EachRow>
void ForEachRow(png::PngReader& reader, EachRow each) {
  const png::Header& h = reader.Head();
  // One buffer, sized for the full image width, serves the narrower interlace passes too. Each
  // read overwrites it, so a callback must finish with the row before it returns.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(png::RowBytes(h, h.width)));
  const std::vector<png::PassSize> passes = png::Passes(h);
  for (std::size_t p = 0; p < passes.size(); ++p)
    for (std::uint32_t r = 0; r < passes[p].height; ++r) {
      reader.ReadRow(row.data());
      each(static_cast<int>(p), r, passes[p].width, row.data());
    }
}

// A plain image counts as one pass starting at 0,0 with steps of 1, so the same position
// arithmetic serves interlaced and plain images alike.
png::Pass PassOf(const png::Header& h, int pass) {
  return h.interlaced ? png::kAdam7[static_cast<std::size_t>(pass)] : png::Pass{0, 0, 1, 1};
}

// Grey below 8 bits counts as indexed: its few levels act as indices into a palette that
// InputEntries makes up. A lightened level seldom falls on another level of the same depth, so
// such an image needs new entries just as a palette does.
bool Indexed(const png::Header& h) {
  return h.colorType == ColorType::Palette || (h.colorType == ColorType::Grey && h.bitDepth < 8);
}

// PNG stores 16-bit samples high byte first, whatever the machine's own order.
std::uint16_t Sample16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

// Sample `c` of pixel x at 8 or 16 bits.
std::uint16_t SampleAt(const std::uint8_t* row, std::size_t x, int c, int channels, int depth) {
  const std::size_t i = x * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c);
  return depth == 16 ? Sample16(row + 2 * i) : row[i];
}
void PutSample(std::uint8_t* row, std::size_t x, int c, int channels, int depth, std::uint16_t v) {
  const std::size_t i = x * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c);
  if (depth == 16)
    Put16(row + 2 * i, v);
  else
    row[i] = static_cast<std::uint8_t>(v);
}

std::uint16_t Lighten(std::uint16_t c, int depth) {
  return depth == 16 ? LightenChannel16(c) : LightenChannel(static_cast<std::uint8_t>(c));
}

int ColourChannels(ColorType t) { return t == ColorType::RGB || t == ColorType::RGBA ? 3 : 1; }

// Indexed formats are left out because InputEntries has already turned their transparent level
// into an alpha of 0. What remains is grey at 8 or 16 bits and RGB, where the key is compared
// sample by sample.
bool HasKey(const png::Header& h, const png::Transparency& trns) {
  return trns.present && (h.colorType == ColorType::Grey || h.colorType == ColorType::RGB) && !Indexed(h);
}

// The pixel is the image's transparent colour.
bool IsKey(const std::uint8_t* row, std::size_t x, const png::Header& h, const png::Transparency& trns) {
  // The colour count doubles as the channel count, which holds only for formats without an alpha
  // channel. Callers ensure that by asking HasKey first, or by having a plan that came from it.
  const int k = ColourChannels(h.colorType);
  for (int c = 0; c < k; ++c)
    if (SampleAt(row, x, c, k, h.bitDepth) != trns.key[static_cast<std::size_t>(c)]) return false;
  return true;
}

// An indexed input's entries: the palette with tRNS's alpha, or the grey levels.
void InputEntries(const png::Header& h, const std::vector<png::PaletteEntry>& palette, const png::Transparency& trns,
                  PngPlan& plan) {
  if (h.colorType == ColorType::Palette) {
    plan.entries = palette;
    // A tRNS chunk may be shorter than the palette; the entries it does not reach stay opaque.
    plan.alpha.assign(palette.size(), 255);
    for (std::size_t i = 0; i < trns.alpha.size() && i < palette.size(); ++i) plan.alpha[i] = trns.alpha[i];
    return;
  }
  const unsigned levels = 1u << h.bitDepth;
  for (unsigned v = 0; v < levels; ++v) {
    // Spreads the levels evenly over 0 to 255: at 2 bits they become 0, 85, 170 and 255.
    const auto g = static_cast<std::uint8_t>(v * 255 / (levels - 1));
    plan.entries.push_back({g, g, g});
    plan.alpha.push_back(trns.present && trns.key[0] == v ? 0 : 255);
  }
}

struct Entry {
  png::PaletteEntry colour;
  std::uint8_t alpha;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// The palette plan from which indices occur (`used`) and occur on the grid (`onGrid`);
// `background` is the entry a palette's bKGD names, which keeps its colour.
void PlanPalette(const std::array<bool, 256>& used, const std::array<bool, 256>& onGrid,
                 std::optional<std::uint8_t> background, PngPlan& plan) {
  std::vector<Entry> table;
  for (std::size_t i = 0; i < plan.entries.size(); ++i) table.push_back({plan.entries[i], plan.alpha[i]});
  // An index past the palette reads as opaque black (libpng's reading, and the rows' only
  // sense); it becomes an entry of that colour, so that no entry placed here can take it.
  std::size_t highest = 0;
  // Ends as one past the highest index in use. With 3 palette entries and a pixel of index 5, it
  // is 6 and the table gains black entries 3 to 5.
  for (std::size_t i = 0; i < 256; ++i)
    if (used[i]) highest = i + 1;
  if (highest > table.size()) {
    table.resize(highest, Entry{{0, 0, 0}, 255});
    plan.paletteChanged = true;
  }
  // Marks the entries whose colour must not change: those a pixel uses, and later those handed out
  // here. An index on the grid is also a used one, so its entry still holds the input's colour
  // when its turn comes in the loop below.
  std::vector<bool> taken(256, false);
  for (std::size_t i = 0; i < table.size(); ++i) taken[i] = used[i];
  // The background bKGD names stays the colour it was: a palette image keeps that chunk.
  if (background && *background < table.size()) taken[*background] = true;
  bool fits = true;
  for (std::size_t i = 0; i < 256; ++i) {
    plan.gridMap[i] = static_cast<std::uint8_t>(i);
    // A fully transparent entry keeps its own index, since lightening a colour that does not show
    // would only spend an entry.
    if (!onGrid[i] || i >= table.size() || table[i].alpha == 0) continue;
    const png::PaletteEntry& c = table[i].colour;
    // Alpha is part of the match: black at alpha 128 needs 76, 76, 76 at alpha 128, and an opaque
    // entry of that grey will not do. The value is complete before a new entry is appended, which
    // may move the table and leave `c` dangling.
    const Entry want{{LightenChannel(c.red), LightenChannel(c.green), LightenChannel(c.blue)}, table[i].alpha};
    // An entry that holds it already: one that a pixel uses or this plan has placed, else
    // a free one, which then stays as it is.
    const auto holding = [&](bool takenOnes) {
      for (std::size_t j = 0; j < table.size(); ++j)
        if (table[j] == want && (taken[j] || j == i) == takenOnes) return j;
      return table.size();
    };
    // Entries already taken are tried first, so that a free one is not tied up when an equal
    // colour is in use anyway.
    std::size_t found = holding(true);
    if (found == table.size()) found = holding(false);
    if (found == table.size()) {
      // An entry no pixel uses, else a new one at the end. A colour with alpha takes the
      // lowest free entry and an opaque one the highest, so that tRNS, which must reach
      // every entry with alpha, grows no further than the colours with alpha need.
      found = table.size();
      if (want.alpha != 255) {
        for (std::size_t j = 0; j < table.size() && found == table.size(); ++j)
          if (!taken[j]) found = j;
      } else {
        // The decrement sits in the condition, so the body sees indices from size - 1 down to 0
        // and an unsigned index is never compared with a negative one.
        for (std::size_t j = table.size(); j-- > 0 && found == table.size();)
          if (!taken[j]) found = j;
      }
      if (found < table.size()) {
        table[found] = want;
      } else if (table.size() < 256) {
        found = table.size();
        table.push_back(want);
      } else {
        // With 256 entries all taken, an 8-bit index can name no more. ToRgb rows do not read
        // gridMap, so stopping midway leaves nothing missing for them.
        fits = false;
        break;
      }
      plan.paletteChanged = true;
    }
    // Keeps a later colour from overwriting this entry, and lets a later index with the same
    // lightened colour share it.
    taken[found] = true;
    plan.gridMap[i] = static_cast<std::uint8_t>(found);
  }
  if (!fits) {
    // The test covers every input entry, used by a pixel or not, so a single unused entry with
    // alpha is enough to choose RGBA.
    const bool opaque = std::all_of(plan.alpha.begin(), plan.alpha.end(), [](std::uint8_t a) { return a == 255; });
    plan.kind = PngPlan::Kind::ToRgb;
    plan.out.colorType = opaque ? ColorType::RGB : ColorType::RGBA;
    plan.out.bitDepth = 8;
    plan.paletteChanged = true;
    return;
  }
  // A palette image never drops below its own depth, while a grey one starts at 1 and takes what
  // its table needs. Seventeen entries, for example, go from 4 bits to 8.
  int depth = plan.in.colorType == ColorType::Palette ? plan.in.bitDepth : 1;
  while ((std::size_t{1} << depth) < table.size()) depth *= 2;
  if (plan.in.colorType == ColorType::Grey && depth == 8) {
    // As large as 8-bit grey, which needs no palette: that, unless a lightened level
    // would be the transparent one.
    const unsigned top = (1u << plan.in.bitDepth) - 1;
    // Only 4-bit grey gets here, as 1 or 2 bits give at most 8 entries. A clash is possible: level
    // 5 is 85, which lightens to 136, and that is level 8. If level 8 is the transparent one and
    // level 5 lies on the grid, 8-bit grey would make those pixels vanish, so the palette form is
    // used instead.
    const auto level = [&](unsigned v) { return static_cast<std::uint8_t>(v * 255 / top); };
    bool clash = false;
    if (plan.trns.present)
      for (unsigned v = 0; v <= top; ++v)
        if (onGrid[v] && v != plan.trns.key[0] && LightenChannel(level(v)) == level(plan.trns.key[0])) clash = true;
    if (!clash) {
      plan.kind = PngPlan::Kind::GreyTo8;
      plan.out.colorType = ColorType::Grey;
      plan.out.bitDepth = 8;
      // The key must follow the samples to 8 bits: level 8 of a 4-bit image becomes 136. Rows
      // still find transparent pixels through plan.alpha, by the input's level, so this change
      // does not affect them.
      if (plan.trns.present) plan.trns.key = {level(plan.trns.key[0]), 0, 0};
      return;
    }
  }
  plan.kind = PngPlan::Kind::Indexed;
  plan.out.colorType = ColorType::Palette;
  plan.out.bitDepth = depth;
  plan.palette.clear();
  for (const Entry& e : table) plan.palette.push_back(e.colour);
  // tRNS up to the last entry that is not opaque, and never shorter than the input's.
  std::size_t last = 0;
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i].alpha != 255) last = i + 1;
  // Must run before plan.trns is cleared below, since it takes the length of the input's alpha
  // list from there. A grey input has no such list, and its transparent level is already an alpha
  // of 0 in the table.
  if (plan.in.colorType == ColorType::Palette) last = std::max(last, std::min(plan.trns.alpha.size(), table.size()));
  plan.trns = {};
  if (last != 0) {
    plan.trns.present = true;
    for (std::size_t i = 0; i < last; ++i) plan.trns.alpha.push_back(table[i].alpha);
  }
}

// The 8-bit lightened values, looked up: the row loop below is the whole of marking's
// own cost in a large truecolour image.
constexpr std::array<std::uint8_t, 256> kLightened = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned c = 0; c < 256; ++c) t[c] = LightenChannel(static_cast<std::uint8_t>(c));
  return t;
}();

// Lightens, in place, the colour channels of the grid pixels of a row of pass `p` in a
// truecolour or grey format that has no transparent colour: every pixel of a grid row,
// else those whose x is a multiple of the spacing, which in a pass of step dx recur every
// spacing / gcd(dx, spacing) pixels.
void LightenGridPixels(std::uint8_t* row, const png::Pass& p, bool gridRow, std::size_t width, int channels,
                       int colours, int depth) {
  const auto lighten = [&](std::size_t x) {
    std::uint8_t* px = row + x * static_cast<std::size_t>(channels) * static_cast<std::size_t>(depth / 8);
    for (int c = 0; c < colours; ++c) {
      if (depth == 16)
        Put16(px + 2 * c, LightenChannel16(Sample16(px + 2 * c)));
      else
        px[c] = kLightened[px[c]];
    }
  };
  if (gridRow) {
    // Only where there is no alpha channel may every byte go through the table; with one, the
    // alpha bytes would be lightened as well.
    if (depth == 8 && colours == channels) {
      const std::size_t n = width * static_cast<std::size_t>(channels);
      for (std::size_t i = 0; i < n; ++i) row[i] = kLightened[row[i]];
      return;
    }
    for (std::size_t x = 0; x < width; ++x) lighten(x);
    return;
  }
  constexpr std::size_t kSpacing = kGridSpacing;
  // In the fifth Adam7 pass, x0 is 0 and dx is 2, so the step is 8 / 2 = 4 and stored pixels 0, 4,
  // 8 stand at columns 0, 8, 16.
  const std::size_t step = kSpacing / std::gcd(std::size_t{p.dx}, kSpacing);
  for (std::size_t first = 0; first < step; ++first) {
    // Looks for the first stored pixel on a grid column. Some passes have none: with x0 = 1 and dx
    // = 2 the columns are all odd, so the loop runs out and a row off the grid stays as it is.
    if ((p.x0 + first * p.dx) % kSpacing != 0) continue;
    for (std::size_t x = first; x < width; x += step) lighten(x);
    return;
  }
}

}  // namespace

// Turns stored row `r` of a pass, `width` pixels in the input's format, into the output's format.
// `from` is still read after `to` has been written, so the two must not overlap. For a packed
// output depth the caller clears `to` beforehand, so that no bits of an earlier row are left past
// the last pixel.
void MarkPngRow(const PngPlan& plan, int pass, std::uint32_t r, std::uint32_t width, const std::uint8_t* from,
                std::uint8_t* to) {
  const png::Pass p = PassOf(plan.in, pass);
  // The displayed row decides, not the stored one: stored row 4 of the sixth Adam7 pass, with y0 =
  // 0 and dy = 2, is displayed row 8 and so a grid row. The product is taken in 64 bits so that it
  // cannot wrap.
  const std::uint64_t y = p.y0 + std::uint64_t{r} * p.dy;
  const bool gridRow = y % kGridSpacing == 0;
  const auto onGrid = [&](std::size_t c) { return gridRow || (p.x0 + c * p.dx) % kGridSpacing == 0; };
  const png::Header& in = plan.in;
  const png::Header& out = plan.out;
  switch (plan.kind) {
    case PngPlan::Kind::Direct:
    case PngPlan::Kind::AddAlpha: {
      const int inChannels = in.Channels(), outChannels = out.Channels(), depth = in.bitDepth;
      const int colours = ColourChannels(in.colorType);
      const bool key = HasKey(in, plan.trns) || plan.kind == PngPlan::Kind::AddAlpha;
      const std::uint16_t opaque = depth == 16 ? 0xFFFF : 0xFF;
      if (plan.kind == PngPlan::Kind::Direct) {
        // The copy brings alpha and off-grid pixels over unchanged, so what follows only has to
        // rewrite the colours of grid pixels.
        std::memcpy(to, from, static_cast<std::size_t>(png::RowBytes(in, width)));
        if (!key) {
          LightenGridPixels(to, p, gridRow, width, inChannels, colours, depth);
          return;
        }
      }
      for (std::size_t x = 0; x < width; ++x) {
        // Compared on the input row, before lightening. A transparent pixel keeps its exact
        // colour: with a key, any other value would make it visible.
        const bool transparent = key && IsKey(from, x, in, plan.trns);
        if (plan.kind == PngPlan::Kind::AddAlpha) {
          for (int c = 0; c < inChannels; ++c) PutSample(to, x, c, outChannels, depth, SampleAt(from, x, c, inChannels, depth));
          // Alpha now carries the transparency, so an opaque pixel whose lightened colour equals
          // the old key stays visible.
          PutSample(to, x, inChannels, outChannels, depth, transparent ? 0 : opaque);
        }
        if (transparent || !onGrid(x)) continue;
        for (int c = 0; c < colours; ++c)
          PutSample(to, x, c, outChannels, depth, Lighten(SampleAt(from, x, c, inChannels, depth), depth));
      }
      return;
    }
    case PngPlan::Kind::Indexed:
      for (std::size_t x = 0; x < width; ++x) {
        const std::uint8_t i = IndexAt(from, x, in.bitDepth);
        // Pixels off the grid keep their index even at a larger depth, which is why PlanPalette
        // must not change an entry that a pixel uses.
        SetIndexAt(to, x, out.bitDepth, onGrid(x) ? plan.gridMap[i] : i);
      }
      return;
    case PngPlan::Kind::GreyTo8: {
      const unsigned top = (1u << in.bitDepth) - 1;
      for (std::size_t x = 0; x < width; ++x) {
        const std::uint8_t v = IndexAt(from, x, in.bitDepth);
        const auto g = static_cast<std::uint8_t>(v * 255 / top);
        const bool transparent = plan.alpha[v] == 0;
        to[x] = onGrid(x) && !transparent ? LightenChannel(g) : g;
      }
      return;
    }
    case PngPlan::Kind::ToRgb: {
      const int channels = out.Channels();
      for (std::size_t x = 0; x < width; ++x) {
        const std::uint8_t i = IndexAt(from, x, in.bitDepth);
        // Colours come from plan.entries, the input's own, and not from the table PlanPalette gave
        // up on. An index past the palette becomes opaque black here as it does there.
        const png::PaletteEntry e = i < plan.entries.size() ? plan.entries[i] : png::PaletteEntry{};
        const std::uint8_t a = i < plan.alpha.size() ? plan.alpha[i] : 255;
        const bool lighten = onGrid(x) && a != 0;
        std::uint8_t* px = to + x * static_cast<std::size_t>(channels);
        px[0] = lighten ? LightenChannel(e.red) : e.red;
        px[1] = lighten ? LightenChannel(e.green) : e.green;
        px[2] = lighten ? LightenChannel(e.blue) : e.blue;
        if (channels == 4) px[3] = a;
      }
      return;
    }
  }
}

// What the output's tRNS must say. PlanPalette has already rewritten it for the two kinds it
// plans, and a plain Direct image passes on its key if it has one. AddAlpha and ToRgb give none,
// because any transparency is in the pixels' own alpha.
png::Transparency TransparencyOut(const PngPlan& plan) {
  switch (plan.kind) {
    case PngPlan::Kind::Indexed:
    case PngPlan::Kind::GreyTo8:
      return plan.trns;
    case PngPlan::Kind::Direct:
      return HasKey(plan.in, plan.trns) ? plan.trns : png::Transparency{};
    case PngPlan::Kind::AddAlpha:
    case PngPlan::Kind::ToRgb:
      return {};
  }
  return {};
}

// Brings a row of any format to four 16-bit samples a pixel, so that rows stored differently
// compare equal when they show the same. Multiplying by 257 repeats the byte, which takes 255 to
// exactly 65535.
void RowToRgba16(const png::Header& h, const std::vector<png::PaletteEntry>& palette, const png::Transparency& trns,
                 const std::uint8_t* row, std::uint32_t width, std::uint16_t* out) {
  for (std::size_t x = 0; x < width; ++x, out += 4) {
    if (h.colorType == ColorType::Palette) {
      const std::uint8_t i = IndexAt(row, x, h.bitDepth);
      const png::PaletteEntry e = i < palette.size() ? palette[i] : png::PaletteEntry{};
      out[0] = static_cast<std::uint16_t>(e.red * 257);
      out[1] = static_cast<std::uint16_t>(e.green * 257);
      out[2] = static_cast<std::uint16_t>(e.blue * 257);
      out[3] = static_cast<std::uint16_t>((i < trns.alpha.size() ? trns.alpha[i] : 255) * 257);
      continue;
    }
    if (h.colorType == ColorType::Grey && h.bitDepth < 8) {
      const std::uint8_t v = IndexAt(row, x, h.bitDepth);
      // Agrees with the 8-bit route: level 5 of 4 bits gives 5 * 65535 / 15 = 21845, and its 8-bit
      // value 85 times 257 is 21845 too. Grey and palette forms of one colour therefore match.
      const auto g = static_cast<std::uint16_t>(v * 65535u / ((1u << h.bitDepth) - 1));
      out[0] = out[1] = out[2] = g;
      out[3] = trns.present && trns.key[0] == v ? 0 : 65535;
      continue;
    }
    const int channels = h.Channels(), depth = h.bitDepth;
    const auto wide = [&](int c) {
      const std::uint16_t s = SampleAt(row, x, c, channels, depth);
      return depth == 16 ? s : static_cast<std::uint16_t>(s * 257);
    };
    const int colours = ColourChannels(h.colorType);
    for (int c = 0; c < 3; ++c) out[c] = wide(colours == 3 ? c : 0);
    const bool alpha = h.colorType == ColorType::GreyAlpha || h.colorType == ColorType::RGBA;
    // Where there is an alpha channel it follows the colours, so its channel number equals their
    // count: 1 for grey, 3 for RGB.
    out[3] = alpha ? wide(colours) : (HasKey(h, trns) && IsKey(row, x, h, trns) ? 0 : 65535);
  }
}

PngMarking::PngMarking(PositionedSource& source, std::uint64_t memoryLimit)
    : source_(source), memoryLimit_(memoryLimit), layout_(png::WalkChunks(source)) {
  // Two rows of the widest kind (read and marked) must fit the limit.
  const std::uint64_t row = png::RowBytes(layout_.header, layout_.header.width) * 2 + 8 * std::uint64_t{layout_.header.width};
  CheckPixelMemory(row, memoryLimit_);
}

PngMarking::~PngMarking() = default;

// The palette index that bKGD names, if there is one. A low-depth grey image gives none, even
// though it is planned through a table as well: Keeps drops its bKGD once the format changes, so
// no entry needs guarding.
std::optional<std::uint8_t> PngMarking::BackgroundIndex() {
  if (layout_.header.colorType != ColorType::Palette) return std::nullopt;
  for (const png::Chunk& c : layout_.ancillary) {
    if (c.type != png::kBKGD || c.length != 1) continue;
    std::uint8_t index = 0;
    if (source_.ReadAt(&index, 1, c.offset + png::kChunkHeaderSize) != 1) throw EReadError(msg::kReadError);
    return index;
  }
  return std::nullopt;
}

// Decides once how the image is marked; later calls return at once. Indexed images and those with
// a transparent colour have their pixels read here, while others are settled from the header
// alone.
void PngMarking::Plan() {
  if (planned_) return;
  planned_ = true;
  png::PngReader reader(source_, layout_, memoryLimit_);
  const png::Header& h = reader.Head();
  plan_.in = plan_.out = h;
  plan_.level = layout_.level;
  plan_.trns = reader.Trns();
  plan_.palette = reader.Palette();
  if (Indexed(h)) {
    InputEntries(h, reader.Palette(), reader.Trns(), plan_);
    std::array<bool, 256> used{}, onGrid{};
    ForEachRow(reader, [&](int pass, std::uint32_t r, std::uint32_t width, const std::uint8_t* row) {
      const png::Pass p = PassOf(h, pass);
      const bool gridRow = (p.y0 + std::uint64_t{r} * p.dy) % kGridSpacing == 0;
      for (std::size_t x = 0; x < width; ++x) {
        const std::uint8_t i = IndexAt(row, x, h.bitDepth);
        used[i] = true;
        // The same position test as in MarkPngRow. The two must agree, or a grid pixel could meet
        // an index that has no lightened entry.
        if (gridRow || (p.x0 + x * p.dx) % kGridSpacing == 0) onGrid[i] = true;
      }
    });
    reader.Finish();
    PlanPalette(used, onGrid, BackgroundIndex(), plan_);
    return;
  }
  plan_.kind = PngPlan::Kind::Direct;
  if (!HasKey(h, plan_.trns)) return;
  // A transparent colour: an opaque grid pixel must not lighten to it.
  bool clash = false;
  const int colours = ColourChannels(h.colorType);
  ForEachRow(reader, [&](int pass, std::uint32_t r, std::uint32_t width, const std::uint8_t* row) {
    // ForEachRow cannot be stopped early, so the remaining rows are still read but no longer
    // looked at.
    if (clash) return;
    const png::Pass p = PassOf(h, pass);
    const bool gridRow = (p.y0 + std::uint64_t{r} * p.dy) % kGridSpacing == 0;
    for (std::size_t x = 0; x < width && !clash; ++x) {
      if (!gridRow && (p.x0 + x * p.dx) % kGridSpacing != 0) continue;
      if (IsKey(row, x, h, plan_.trns)) continue;
      bool same = true;
      // All colour channels must land on the key. In 8-bit grey with key 100, a grid pixel of 34
      // gives (765 + 238) / 10 = 100 and would turn transparent, so the image needs an alpha
      // channel.
      for (int c = 0; c < colours && same; ++c)
        same = Lighten(SampleAt(row, x, c, colours, h.bitDepth), h.bitDepth) == plan_.trns.key[static_cast<std::size_t>(c)];
      clash = same;
    }
  });
  if (clash) {
    plan_.kind = PngPlan::Kind::AddAlpha;
    plan_.out.colorType = h.colorType == ColorType::Grey ? ColorType::GreyAlpha : ColorType::RGBA;
  }
}

namespace {

bool KnownChunk(std::uint32_t type) {
  static constexpr std::uint32_t kKnown[] = {
      png::ChunkType("gAMA"), png::ChunkType("cHRM"), png::ChunkType("sRGB"), png::ChunkType("iCCP"),
      png::ChunkType("sBIT"), png::ChunkType("bKGD"), png::ChunkType("hIST"), png::ChunkType("pHYs"),
      png::ChunkType("sPLT"), png::ChunkType("tIME"), png::ChunkType("tEXt"), png::ChunkType("zTXt"),
      png::ChunkType("iTXt"), png::ChunkType("oFFs"), png::ChunkType("pCAL"), png::ChunkType("sCAL"),
      png::ChunkType("sTER"), png::ChunkType("eXIf"), png::ChunkType("cICP"), png::ChunkType("mDCv"),
      png::ChunkType("cLLi")};
  return std::find(std::begin(kKnown), std::end(kKnown), type) != std::end(kKnown);
}

// Whether the marked file keeps a chunk of the input, by the PNG rules for a change of
// the pixels.
bool Keeps(const PngPlan& plan, std::uint32_t type) {
  // A type not on the list is judged by the safe-to-copy property PNG encodes in the chunk's name,
  // since nothing here can tell whether its content depends on the pixels.
  if (!KnownChunk(type)) return png::IsSafeToCopy(type);
  const bool typeChanged = plan.out.colorType != plan.in.colorType || plan.out.bitDepth != plan.in.bitDepth;
  // hIST holds one count per palette entry, so it no longer fits once an entry is added or
  // replaced.
  if (type == png::kHIST) return !plan.paletteChanged && !typeChanged;
  if (type == png::kSBIT) return !typeChanged;
  // Adding alpha leaves the layout of bKGD as it was, and between palettes the index still names
  // the same colour because PlanPalette reserves that entry. For GreyTo8 and ToRgb the stored
  // value would be misread, so the chunk goes.
  if (type == png::kBKGD) return !typeChanged || plan.kind == PngPlan::Kind::AddAlpha ||
                                 (plan.in.colorType == ColorType::Palette && plan.out.colorType == ColorType::Palette);
  return true;
}

void WriteTime(png::PngWriter& writer, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  // Rounds down rather than toward zero, so that the time of day below is not negative even for a
  // moment before 1970. The system clock counts in UTC, the zone tIME asks for.
  const auto day = floor<days>(now);
  const year_month_day date(day);
  const hh_mm_ss<seconds> time(floor<seconds>(now - day));
  const int y = static_cast<int>(date.year());
  // The year takes two bytes, high byte first: 2024 is stored as 7, 232.
  const std::uint8_t data[7] = {static_cast<std::uint8_t>(y >> 8),
                                static_cast<std::uint8_t>(y),
                                static_cast<std::uint8_t>(static_cast<unsigned>(date.month())),
                                static_cast<std::uint8_t>(static_cast<unsigned>(date.day())),
                                static_cast<std::uint8_t>(time.hours().count()),
                                static_cast<std::uint8_t>(time.minutes().count()),
                                static_cast<std::uint8_t>(time.seconds().count())};
  writer.StartChunk(png::kTIME, sizeof data);
  writer.ChunkData(data);
  writer.EndChunk();
}

}  // namespace

// Plans if that is not yet done, then writes chunks and rows in the order PNG requires: ancillary
// chunks keep their place before the palette, before the pixel data or after it. A second reader
// is needed because planning may have used up the rows of the first.
void PngMarking::Write(ByteSink& sink, const RowNotification& onRow, std::chrono::system_clock::time_point now) {
  Plan();
  png::PngReader reader(source_, layout_, memoryLimit_);
  png::PngWriter writer(sink, plan_.out, plan_.level, memoryLimit_);
  const auto chunks = [&](png::Place place) {
    for (const png::Chunk& c : layout_.ancillary) {
      if (c.place != place) continue;
      // A dropped chunk still goes through CheckChunk instead of being passed over. A tIME chunk
      // is replaced by the current time, but only where the input has one.
      if (!Keeps(plan_, c.type))
        png::CheckChunk(source_, c);
      else if (c.type == png::kTIME)
        WriteTime(writer, now);
      else
        png::CopyChunk(source_, c, writer);
    }
  };
  chunks(png::Place::BeforePlte);
  const bool indexedOut = plan_.out.colorType == ColorType::Palette;
  // A truecolour image's suggested palette (PLTE) stays.
  writer.WritePalette(indexedOut || plan_.in.colorType != ColorType::Palette ? plan_.palette
                                                                              : std::vector<png::PaletteEntry>{},
                      TransparencyOut(plan_));
  chunks(png::Place::BeforeIdat);

  const std::vector<png::PassSize> passes = png::Passes(plan_.in);
  std::uint64_t rows = 0, done = 0;
  for (const png::PassSize& p : passes) rows += p.height;
  const std::uint32_t height = plan_.in.height;
  std::uint32_t told = 0;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(png::RowBytes(plan_.out, plan_.out.width)));
  ForEachRow(reader, [&](int pass, std::uint32_t r, std::uint32_t width, const std::uint8_t* row) {
    // Rows as displayed, in proportion to the stored rows written.
    const auto reached = static_cast<std::uint32_t>(++done * height / rows);
    while (told < reached) {
      if (onRow) onRow(static_cast<std::int32_t>(told));
      ++told;
    }
    if (plan_.kind == PngPlan::Kind::Indexed) std::fill(out.begin(), out.end(), 0);
    MarkPngRow(plan_, pass, r, width, row, out.data());
    writer.WriteRow(out.data());
  });
  reader.Finish();
  chunks(png::Place::AfterIdat);
  writer.Finish();
}

// Compares what the pixels show and not the bytes of the files, so a marked image saved in another
// colour type or depth still matches. An exception from either file, such as a failed read, counts
// as no match.
bool IsMarkedPngOf(PositionedSource& marked, PositionedSource& original) {
  try {
    PngMarking marking(original);
    marking.Plan();
    const PngPlan& plan = marking.GetPlan();
    const png::Layout markedLayout = png::WalkChunks(marked);
    png::PngReader markedReader(marked, markedLayout, DefaultPixelMemoryLimit());
    const png::Header& m = markedReader.Head();
    // Interlacing must match as well, because the two readers advance together and row r of a pass
    // has to be the same row in both.
    if (m.width != plan.in.width || m.height != plan.in.height || m.interlaced != plan.in.interlaced) return false;
    png::PngReader reader(original, marking.Layout(), DefaultPixelMemoryLimit());
    std::vector<std::uint8_t> expectedRow(static_cast<std::size_t>(png::RowBytes(plan.out, m.width)));
    std::vector<std::uint8_t> markedRow(static_cast<std::size_t>(png::RowBytes(m, m.width)));
    std::vector<std::uint16_t> a(std::size_t{m.width} * 4), b(std::size_t{m.width} * 4);
    bool same = true;
    ForEachRow(reader, [&](int pass, std::uint32_t r, std::uint32_t width, const std::uint8_t* row) {
      // After the first difference the original's remaining rows are read without being compared.
      if (!same) return;
      std::fill(expectedRow.begin(), expectedRow.end(), 0);
      MarkPngRow(plan, pass, r, width, row, expectedRow.data());
      markedReader.ReadRow(markedRow.data());
      RowToRgba16(plan.out, plan.palette, TransparencyOut(plan), expectedRow.data(), width, a.data());
      RowToRgba16(m, markedReader.Palette(), markedReader.Trns(), markedRow.data(), width, b.data());
      // Only the pass's own width is compared; beyond it the buffers may still hold samples of a
      // wider row.
      same = std::equal(a.begin(), a.begin() + std::ptrdiff_t{width} * 4, b.begin());
    });
    return same;
  } catch (...) {
    return false;
  }
}

}  // namespace tramelka
