#include "fuzz/RoundTrip.h"

#if TRAMELKA_PNG
#include "grid/PngMarking.h"
#include "image/png/PngChunks.h"
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <typeinfo>

#include "reference/DrawGrid.h"
#include "grid/StreamedMarking.h"
#include "reference/Bitmap.h"
#include "image/bmp/BmpFormat.h"
#include "core/Exceptions.h"

namespace tramelka::fuzz {

namespace {

bool SameMasks(const PixelFormat& a, const PixelFormat& b) {
  return a.red.mask == b.red.mask && a.green.mask == b.green.mask && a.blue.mask == b.blue.mask &&
         a.alpha.mask == b.alpha.mask;
}

// When both images store their pixels the same way, equal stored bits mean equal pixels;
// this spares the colour-by-colour walk for the large images a short file can declare.
bool SameStoredBits(const TBitmap& a, const TBitmap& b) {
  const PixelFormat& fa = a.Format();
  const PixelFormat& fb = b.Format();
  if (fa.bitsPerPixel != fb.bitsPerPixel || !SameMasks(fa, fb) || a.Palette() != b.Palette())
    return false;
  const std::uint64_t bits = static_cast<std::uint64_t>(a.Width()) * static_cast<std::uint64_t>(fa.bitsPerPixel);
  const std::size_t whole = static_cast<std::size_t>(bits / 8);
  const unsigned rest = static_cast<unsigned>(bits % 8);
  // Pixels of fewer than 8 bits fill a byte from its top bit down.
  const auto restMask = static_cast<std::uint8_t>(0xFFu << (8 - rest));
  for (std::int32_t y = 0; y < a.Height(); ++y) {
    const std::uint8_t* ra = a.ScanLine(y);
    const std::uint8_t* rb = b.ScanLine(y);
    if (std::memcmp(ra, rb, whole) != 0) return false;
    if (rest != 0 && ((ra[whole] ^ rb[whole]) & restMask) != 0) return false;
  }
  return true;
}

std::string Hex(TColor c) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%06X", static_cast<unsigned>(c));
  return text;
}

// Empty when the reloaded image shows exactly the marked one.
std::string Difference(const TBitmap& marked, const TBitmap& reloaded) {
  if (marked.Width() != reloaded.Width() || marked.Height() != reloaded.Height())
    return "saved " + std::to_string(marked.Width()) + "x" + std::to_string(marked.Height()) +
           ", reloaded " + std::to_string(reloaded.Width()) + "x" + std::to_string(reloaded.Height());
  if (marked.Width() <= 0 || marked.Height() <= 0 || SameStoredBits(marked, reloaded)) return {};
  for (std::int32_t y = 0; y < marked.Height(); ++y)
    for (std::int32_t x = 0; x < marked.Width(); ++x) {
      const TColor want = marked.Pixel(x, y);
      const TColor got = reloaded.Pixel(x, y);
      if (want != got)
        return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") saved as " + Hex(want) +
               ", reloaded as " + Hex(got);
    }
  return {};
}

// The files one input writes go to sinks that keep their memory from input to input: the
// sinks are the harness's, not the code's under test, and a new one for every file was,
// for every large input, a mapping of fresh pages under the sanitizers' allocator (29 % of
// the page faults of 1,184 corpus inputs). `Saved` takes the whole image's save,
// `Streamed` what the streamed routes write, one after the other.
enum class File { Saved, Streamed };
MemorySink& EmptySink(File file) {
  thread_local MemorySink sinks[2];
  MemorySink& sink = sinks[static_cast<int>(file)];
  sink.Clear();
  return sink;
}

std::string FirstDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  const auto first = std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first;
  return std::to_string(a.size()) + " bytes against " + std::to_string(b.size()) + "; first difference at byte " +
         std::to_string(first - a.begin());
}

// The job's own route, as ProcessFile runs it, on every input: the headers, the size
// check, the plan and the rows written at their offsets, under the fuzzer's chunk memory.
// `wholeRefusal` is the error the whole-image load raised (null where
// it loaded); `wholeMarked` the file DrawGrid and a save wrote (null where they wrote
// none). Empty when the two routes agree.
std::string StreamedDifference(std::span<const std::uint8_t> data, const Exception* wholeRefusal,
                               const std::vector<std::uint8_t>* wholeMarked) {
  MemorySource file(data);
  std::unique_ptr<StreamedMarking> marking;
  try {
    marking = std::make_unique<StreamedMarking>(file, kWorkMemoryLimit, kChunkBytes);
  } catch (const Exception& e) {
    // What the job sees before its size check is what the headers alone say: a refusal
    // there from anything past them (a chunk over the memory limit, say) would come before
    // the size check and the pixels would already be read.
    try {
      MemorySource headers(data);
      bmp::PixelData where;
      bmp::ReadBmpHeaders(headers, where);
      return std::string("the streamed marking raised ") + typeid(e).name() + " where its headers raised nothing";
    } catch (const Exception& h) {
      if (typeid(h) != typeid(e))
        return std::string("the streamed marking raised ") + typeid(e).name() + ", its headers " + typeid(h).name();
    }
    // The headers alone refuse a file for the reason the whole image was refused.
    if (wholeRefusal != nullptr && typeid(e) == typeid(*wholeRefusal)) return {};
    return std::string("the headers alone raised ") + typeid(e).name() + ", the whole image " +
           (wholeRefusal != nullptr ? typeid(*wholeRefusal).name() : "loaded");
  }
  // The memory limit aside: the streamed route has none but a chunk's.
  if (wholeRefusal != nullptr && dynamic_cast<const EOutOfMemory*>(wholeRefusal) == nullptr)
    return std::string("the headers alone were accepted, the whole image raised ") + typeid(*wholeRefusal).name();
  // A file that cannot be saved whatever its plan is refused here, before a pixel is read.
  if (marking->SmallestSavedSize() > bmp::kMaxFileSize) return {};
  // From here the time grows with the size the file declares, which is the job's due but
  // not the fuzzer's: files past the budget stop at the headers.
  if (marking->SmallestSavedSize() > kStreamedFileLimit) return {};
  try {
    marking->Plan();
  } catch (const EOutOfMemory&) {
    return {};  // a chunk of rows past the limit
  }
  const std::uint64_t size = marking->SavedSize();
  if (size > bmp::kMaxFileSize || size > kStreamedFileLimit) return {};

  MemorySink& rows = EmptySink(File::Streamed);
  std::int32_t next = 0;
  bool inOrder = true;
  marking->Write(rows, [&](std::int32_t y) { inOrder = inOrder && y == next++; });
  if (!inOrder || next != marking->Height()) return "the rows streamed were not told 0 to Height - 1 in order";
  if (size != rows.Bytes().size())
    return "the streamed file's size was announced as " + std::to_string(size) + " bytes and is " +
           std::to_string(rows.Bytes().size());
  if (wholeMarked != nullptr) {
    if (rows.Bytes() != *wholeMarked) return "streaming against the whole image: " + FirstDifference(rows.Bytes(), *wholeMarked);
    return {};
  }
  // No whole image to compare with: the file written must load at the size it was read.
  try {
    TBitmap reloaded;
    MemorySource saved(rows.Bytes());
    reloaded.LoadFromStream(saved, kStreamedFileLimit);
    if (reloaded.Height() != marking->Height())
      return "the streamed file reloads " + std::to_string(reloaded.Height()) + " rows high, not " +
             std::to_string(marking->Height());
  } catch (const Exception& e) {
    return std::string("the streamed file does not load: ") + e.what();
  }
  return {};
}

// The limit to load `data` under: the load limit, or, where the headers declare pixels
// within it, the work limit, which the bitmap then holds the grid pass's conversions to.
// The reader checks the pixels against either before it reads one, so an image within
// the load limit loads the same under both, and one past it is refused by the load limit
// itself; the pixels are read once.
std::uint64_t LoadLimit(std::span<const std::uint8_t> data) {
  try {
    MemorySource headers(data);
    bmp::PixelData where;
    bmp::ReadBmpHeaders(headers, where);
    if (where.bytes <= kLoadMemoryLimit) return kWorkMemoryLimit;
  } catch (const Exception&) {
    // Refused by its headers: the load below raises the same.
  }
  return kLoadMemoryLimit;
}

#if TRAMELKA_PNG
// A PNG goes the job's one way, streamed; the marked file must be one our reader reads,
// holding exactly the pixels the grid makes of the input's (compared decoded, since the
// colour type may change). Inputs whose rows pass kPngRowsLimit are refused here before a
// row is read: a few bytes of deflate data stand for a thousand times as many of rows, so
// their time grows with the size declared.
inline constexpr std::uint64_t kPngRowsLimit = std::uint64_t{4} << 20;
// libpng's own memory, zlib's included: level 9 deflate takes about 270 KiB.
inline constexpr std::uint64_t kPngMemoryLimit = std::uint64_t{4} << 20;

RoundTripResult PngRoundTrip(std::span<const std::uint8_t> data) {
  MemorySink& sink = EmptySink(File::Saved);
  try {
    MemorySource source(data);
    PngMarking marking(source, kPngMemoryLimit);
    const png::Header& h = marking.Layout().header;
    if (png::RowBytes(h, h.width) * h.height > kPngRowsLimit) return {Outcome::Refused, {}};
    marking.Write(sink, {}, {});
  } catch (const Exception&) {
    return {Outcome::Refused, {}};
  }
  MemorySource marked(sink.Bytes()), original(data);
  if (!IsMarkedPngOf(marked, original)) return {Outcome::Broken, "the marked PNG does not hold the input's marked pixels"};
  return {Outcome::RoundTripped, {}};
}
#endif

}  // namespace

RoundTripResult RoundTrip(std::span<const std::uint8_t> data) {
#if TRAMELKA_PNG
  if (png::HasSignature(data)) return PngRoundTrip(data);
#endif
  TBitmap bitmap;
  try {
    MemorySource source(data);
    bitmap.LoadFromStream(source, LoadLimit(data));
  } catch (const Exception& e) {
    std::string difference = StreamedDifference(data, &e, nullptr);
    if (!difference.empty()) return {Outcome::Broken, std::move(difference)};
    return {Outcome::Refused, {}};
  }

  try {
    DrawGrid(bitmap, {});
  } catch (const EOutOfMemory&) {
    // An indexed image whose palette fills up is re-stored at a larger depth, which
    // may pass the limit that the file's own depth kept within. The streamed job holds
    // only a chunk of it.
    std::string difference = StreamedDifference(data, nullptr, nullptr);
    if (!difference.empty()) return {Outcome::Broken, std::move(difference)};
    return {Outcome::GridTooBig, {}};
  }

  MemorySink& sink = EmptySink(File::Saved);
  bitmap.SaveToStream(sink);
  if (sink.Bytes().empty() != bitmap.Empty())
    return {Outcome::Broken, bitmap.Empty() ? "an empty image saved bytes" : "an image saved no bytes"};

  // The job marks a file a chunk of rows at a time, top row first, from the file; it must
  // write the very bytes of DrawGrid and a save.
  std::string streamed = StreamedDifference(data, nullptr, &sink.Bytes());
  if (!streamed.empty()) return {Outcome::Broken, std::move(streamed)};

  TBitmap reloaded;
  try {
    MemorySource saved(sink.Bytes());
    reloaded.LoadFromStream(saved, kWorkMemoryLimit);
  } catch (const Exception& e) {
    return {Outcome::Broken, std::string("the saved image does not load: ") + e.what()};
  }
  std::string difference = Difference(bitmap, reloaded);
  if (!difference.empty()) return {Outcome::Broken, std::move(difference)};
  return {Outcome::RoundTripped, {}};
}

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Refused: return "refused";
    case Outcome::RoundTripped: return "round-tripped";
    case Outcome::GridTooBig: return "grid pass over the memory limit";
    case Outcome::Broken: return "broken";
  }
  return "?";
}

}  // namespace tramelka::fuzz
