#include "grid/StreamedMarking.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "grid/ChunkedRows.h"
#include "image/Bitmap.h"
#include "core/Exceptions.h"

namespace tramelka {

namespace {

// Rows per chunk: about 1 MiB of the larger of the rows read and the rows written, at
// least one row. Larger chunks bought nothing measurable against a 144 MB copy; smaller
// ones cost a system call per few rows.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

std::size_t RowsInChunk(std::size_t stride) { return RowsPerChunk(stride, kChunkBytes); }

// A buffer for the rows of one chunk; past `limit` bytes or on a failed allocation,
// EOutOfMemory.
PixelBuffer ChunkBuffer(std::size_t rows, std::size_t stride, std::uint64_t limit) {
  return AllocatePixels(std::uint64_t{rows} * stride, false, limit);
}

}  // namespace


namespace {

// The rows PlanGrid reads, from the file: the walk and the one look over the whole image
// each have a chunk of their own.
class FileRows final : public UnmarkedRows {
 public:
  FileRows(ChunkedRows& walk, std::function<ChunkedRows&()> scan)
      : walk_(walk), scan_(std::move(scan)) {}
  const std::uint8_t* Row(std::int32_t y) override { return walk_.Row(y); }
  const std::uint8_t* ScanRow(std::int32_t y) override { return scan_().Row(y); }

 private:
  ChunkedRows& walk_;
  std::function<ChunkedRows&()> scan_;
};

}  // namespace

StreamedMarking::StreamedMarking(PositionedSource& source, bool stream, std::uint64_t memoryLimit)
    : source_(source), memoryLimit_(memoryLimit) {
  SourceFrom headers(source, 0);
  image_ = bmp::ReadBmpHeaders(headers, where_);
  const bool empty = image_.width <= 0 || image_.height <= 0;
  // In its own format with its colour table as it is: the grid can only add to that, or,
  // for an indexed image, drop the table by going to 24 bits, which a small image with a
  // large table makes smaller still. A larger indexed depth is larger than its own.
  if (!empty) {
    smallest_ = bmp::SaveLayout(image_, false).size;
    if (image_.format.Indexed()) smallest_ = std::min(smallest_, bmp::SaveLayout(image_, true).size);
  }
  streams_ = stream && !empty && where_.encoding != bmp::Encoding::Rle8 && where_.encoding != bmp::Encoding::Rle4;
}

void StreamedMarking::Plan() {
  if (!streams_ || planned_) return;
  planned_ = true;
  try {
    const bool indexed = image_.format.Indexed();
    // The rows become 24-bit only where the plan says so, which only an indexed image's can.
    const std::size_t outStride =
        indexed ? static_cast<std::size_t>(RowStride(static_cast<std::uint64_t>(image_.width), 24)) : image_.stride;
    // Every buffer the plan may read into is set aside before its first row is read, so
    // that a row past the memory limit is refused by the headers, not halfway through a
    // pass. The look over the whole image comes only where a short colour table may grow.
    rows_ = std::make_unique<ChunkedRows>(source_, image_, where_, RowsInChunk(std::max(image_.stride, outStride)),
                                          memoryLimit_);
    const std::uint64_t left = memoryLimit_ - rows_->Held();
    std::unique_ptr<ChunkedRows> scan;
    auto makeScan = [&] { scan = std::make_unique<ChunkedRows>(source_, image_, where_, RowsInChunk(image_.stride), left); };
    if (indexed && image_.palette.size() < (std::size_t{1} << image_.format.bitsPerPixel)) makeScan();
    bmp::ReadTrailingProfile(source_, where_, image_);

    FileRows rows(*rows_, [&]() -> ChunkedRows& {
      if (!scan) makeScan();
      return *scan;
    });
    plan_ = PlanGrid(image_, rows);
    scan.reset();
    const bool as24Bit = plan_.output == GridPlan::Output::As24Bit;
    const bool promoted = plan_.output == GridPlan::Output::Promoted;
    if (plan_.pass == GridPlan::Pass::Indexed) image_.palette = plan_.palette;
    layout_ = promoted ? bmp::SaveLayout(PromotedHeaders(image_, plan_), false) : bmp::SaveLayout(image_, as24Bit);
    if ((as24Bit || promoted) && layout_.size <= bmp::kMaxFileSize) {
      // Set aside now, so that memory runs out, if ever, before anything is written.
      const std::size_t count = std::min<std::size_t>(RowsInChunk(std::max(image_.stride, layout_.stride)),
                                                      static_cast<std::size_t>(image_.height));
      converted_ = ChunkBuffer(count, layout_.stride, left);
    }
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(msg::kOutOfMemory);
  }
}

StreamedMarking::~StreamedMarking() = default;

void StreamedMarking::Write(PositionedSink& sink, const RowNotification& onRow) {
  Plan();
  if (layout_.size > bmp::kMaxFileSize) throw std::length_error("StreamedMarking: the marked file passes 4 GiB");
  const bool as24Bit = plan_.output == GridPlan::Output::As24Bit;
  const bool promoted = plan_.output == GridPlan::Output::Promoted;
  const std::int32_t width = image_.width;
  const std::size_t outStride = layout_.stride;
  std::unique_ptr<RowTo24Bit> convert;
  if (as24Bit) convert = std::make_unique<RowTo24Bit>(image_.format, image_.palette, width);
  for (std::int32_t first = 0; first < image_.height;) {
    rows_->Load(first);
    const std::int32_t count = rows_->Count();
    for (std::int32_t y = first; y < first + count; ++y) {
      if (onRow) onRow(y);
      std::uint8_t* row = rows_->Row(y);
      if (as24Bit || promoted) {
        std::uint8_t* to = converted_.get() + (image_.StoredRow(y) - rows_->FirstStored()) * outStride;
        if (as24Bit) {
          convert->Row(row, to, outStride);
        } else {
          PromoteRow(plan_, row, to, outStride, width);
        }
        row = to;
      }
      MarkRow(plan_, row, y, width);
    }
    const std::uint8_t* out = as24Bit || promoted ? converted_.get() : rows_->Bytes();
    sink.WriteAt(out, static_cast<std::size_t>(count) * outStride,
                 layout_.pixelsAt + std::uint64_t{rows_->FirstStored()} * outStride);
    first += count;
  }
  if (layout_.profile)
    sink.WriteAt(image_.source.profile.data(), image_.source.profile.size(),
                 layout_.pixelsAt + std::uint64_t{outStride} * static_cast<std::uint64_t>(image_.height));
  // The headers last: a file whose rows fit one chunk is then told every row before any
  // byte is written, so a progress display shows the grid pass to its end, then the write.
  sink.WriteAt(layout_.head.data(), layout_.head.size(), 0);
}

}  // namespace tramelka
