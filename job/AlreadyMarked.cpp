#include "job/AlreadyMarked.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <new>
#include <vector>

#include "job/BackupName.h"
#include "grid/ChunkedRows.h"
#include "grid/DrawGrid.h"
#if TRAMELKA_PNG
#include "grid/PngMarking.h"
#endif
#include "image/RowColours.h"
#include "image/bmp/BmpReader.h"
#include "core/Exceptions.h"
#include "image/Image.h"
#include "files/SafeReplace.h"

namespace tramelka {

namespace {

// Rows per chunk: about 64 KiB, at least one row. The rows are only compared, never
// written, so nothing is gained by the 1 MiB chunks the job writes in; and a buffer this
// small comes back from the heap for the next file (1 MiB ones were mapped afresh for
// each, and their page faults took a third of a batch of skips).
constexpr std::size_t kChunkBytes = std::size_t{64} << 10;

// Chunks of a file's rows for comparing them.
ChunkedRows Chunks(PositionedSource& source, const Image& image, const bmp::PixelData& where) {
  return ChunkedRows(source, image, where, RowsPerChunk(image.stride, kChunkBytes), DefaultPixelMemoryLimit());
}

// One file's headers, read through a source that is open already.
struct BmpHeaders {
  explicit BmpHeaders(PositionedSource& source) {
    SourceFrom headers(source, 0);
    image = bmp::ReadBmpHeaders(headers, where);
  }
  bool Comparable() const { return where.encoding != bmp::Encoding::Rle8 && where.encoding != bmp::Encoding::Rle4; }

  Image image;
  bmp::PixelData where;
};

// One file, opened and its headers read.
struct OpenBmp {
  OpenBmp(FileSystem& fs, const std::string& path) : handle(fs, OpenRegularFile(fs, path, id)), source(fs, handle.Get()) {
    if (handle.Get() >= 0) headers.emplace(source);
  }
  bool Comparable() const { return headers && headers->Comparable(); }

  FileIdentity id;
  FileHandle handle;
  FdSource source;
  std::optional<BmpHeaders> headers;
};

// Rows stored alike: equal bytes are then equal colours (the other way round need not
// hold: a palette may list a colour twice, and alpha or unused bits play no part).
bool StoredAlike(const PixelFormat& a, const std::vector<RGBQuad>& aPalette, const PixelFormat& b,
                 const std::vector<RGBQuad>& bPalette) {
  if (a.bitsPerPixel != b.bitsPerPixel) return false;
  if (a.Indexed()) return aPalette == bPalette;
  return a.red.mask == b.red.mask && a.green.mask == b.green.mask && a.blue.mask == b.blue.mask;
}

// `marked` is the open file read through `markedSource`; `original` is open too.
bool SameMarkedPixels(OpenBmp& original, PositionedSource& markedSource, const FileIdentity& markedId) {
  if (!original.Comparable() || markedId.SameFile(original.id)) return false;
  const BmpHeaders marked(markedSource);
  if (!marked.Comparable()) return false;
  const Image& o = original.headers->image;
  const Image& m = marked.image;
  if (o.width != m.width || o.height != m.height) return false;
  const std::int32_t width = o.width;
  if (width <= 0 || o.height <= 0) return true;  // no pixels to differ (a zero-byte file)

  ChunkedRows originalRows = Chunks(original.source, o, original.headers->where);
  GridPlan plan;
  {
    PlanningRows planning(originalRows, RowsPerChunk(o.stride, kChunkBytes), DefaultPixelMemoryLimit());
    plan = PlanGrid(o, planning);
  }
  ChunkedRows markedRows = Chunks(markedSource, m, marked.where);

  // Each row of the original is marked as the job marks it (where it is held, or in a row
  // of its own where the plan re-stores the image) and then taken to colours; the marked
  // file's row is taken to colours beside it.
  const std::size_t colourStride = static_cast<std::size_t>(RowStride(static_cast<std::uint64_t>(width), 24));
  const Image expectedHeaders = MarkedHeaders(o, plan);
  const std::size_t workStride = expectedHeaders.stride;
  const PixelFormat& expectedFormat = expectedHeaders.format;
  const std::vector<RGBQuad>& expectedPalette = expectedHeaders.palette;
  const RowMarker marker(o, plan);
  const RowTo24Bit expectedColours(expectedFormat, expectedPalette, width);
  const RowTo24Bit markedColours(m.format, m.palette, width);
  // Where both rows are stored alike (the marked file as the job writes it), their bytes
  // are compared first, and only rows that differ are taken to colours.
  const bool alike = StoredAlike(expectedFormat, expectedPalette, m.format, m.palette);
  const std::size_t pixelBytes =
      static_cast<std::size_t>((static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(m.format.bitsPerPixel) + 7) / 8);
  const std::uint64_t limit = DefaultPixelMemoryLimit();
  const PixelBuffer work = marker.Reencodes() ? AllocatePixels(workStride, false, limit) : PixelBuffer{};
  const PixelBuffer expected = AllocatePixels(colourStride, false, limit);
  const PixelBuffer got = AllocatePixels(colourStride, false, limit);
  const std::size_t colourBytes = static_cast<std::size_t>(width) * 3;
  for (std::int32_t y = 0; y < o.height; ++y) {
    const std::uint8_t* row = marker.Mark(originalRows.Row(y), work.get(), workStride, y);
    const std::uint8_t* markedRow = markedRows.Row(y);
    if (alike && std::memcmp(row, markedRow, pixelBytes) == 0) continue;
    expectedColours.Row(row, expected.get(), colourStride);
    markedColours.Row(markedRow, got.get(), colourStride);
    if (std::memcmp(expected.get(), got.get(), colourBytes) != 0) return false;
  }
  return true;
}

// PNG files are compared by their decoded pixels, whatever colour type each has.
bool SameMarkedPng(FileSystem& fs, const std::string& originalPath, PositionedSource& marked,
                   const FileIdentity& markedId) {
#if TRAMELKA_PNG
  FileIdentity id;
  FileHandle handle(fs, OpenRegularFile(fs, originalPath, id));
  if (handle.Get() < 0 || id.SameFile(markedId)) return false;
  FdSource original(fs, handle.Get());
  return HoldsPng(original) && IsMarkedPngOf(marked, original);
#else
  (void)fs, (void)originalPath, (void)marked, (void)markedId;
  return false;  // a build without PNG support marks none
#endif
}

bool SameMarkedPixels(FileSystem& fs, const std::string& markedPath, const std::string& originalPath) {
  if (HoldsPng(fs, originalPath)) {
    FileIdentity id;
    FileHandle handle(fs, OpenRegularFile(fs, markedPath, id));
    if (handle.Get() < 0) return false;
    FdSource marked(fs, handle.Get());
    return SameMarkedPng(fs, originalPath, marked, id);
  }
  // The original first: without a backup, no second file is read at all.
  OpenBmp original(fs, originalPath);
  if (!original.Comparable()) return false;
  OpenBmp marked(fs, markedPath);
  return marked.handle.Get() >= 0 && SameMarkedPixels(original, marked.source, marked.id);
}

// Answers false for anything the test cannot read.
template <class Test>
bool Safely(Test test) {
  try {
    return test();
  } catch (const Exception&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

bool IsMarkedImageOf(const std::string& marked, const std::string& original, FileSystem& fs) {
  return Safely([&] { return SameMarkedPixels(fs, marked, original); });
}

bool IsMarkedImageOf(PositionedSource& marked, const FileIdentity& markedId, const std::string& original,
                     FileSystem& fs, BackupState& seen) {
  // What the name holds is noted before it is read: should it change in between, the
  // note is older than what was read, and the caller's later look finds the change.
  seen = {};
  seen.present = fs.Lstat(original, seen.identity) == 0;
  return Safely([&] {
    if (HoldsPng(marked)) return SameMarkedPng(fs, original, marked, markedId);
    OpenBmp backup(fs, original);
    return SameMarkedPixels(backup, marked, markedId);
  });
}

namespace {
// A run killed between its steps may have left the original under a name of its own and
// an older file under the backup name: finish that run first, so that the backup the test
// reads is the one it left.
void RepairKilledRun(FileSystem& fs, const std::string& path, const std::string& file) {
  RepairKilledReplace(fs, ReplaceTarget{file, path, BackupNameOf(fs, file)});
}
}  // namespace

bool AlreadyMarked(const std::string& path, FileSystem& fs) {
  try {
    const std::string file = FileBehind(fs, path);
    RepairKilledRun(fs, path, file);
    return IsMarkedImageOf(file, BackupNameOf(fs, file), fs);
  } catch (const Exception&) {
    return false;  // a dangling link: the job says so
  }
}

}  // namespace tramelka
