#include "grid/StreamedMarking.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "core/Exceptions.h"
#include "grid/ChunkedRows.h"

namespace tramelka {

namespace {

// The headers of the file an indexed image makes where its grid takes it to 24 bits.
Image As24BitHeaders(const Image& unmarked) {
  GridPlan plan;
  plan.output = GridPlan::Output::As24Bit;
  plan.format = bmp::PlainFormat(24);
  return MarkedHeaders(unmarked, plan);
}

}  // namespace

// The marked rows, a chunk at a time, top row first, for the writer: each row is told,
// then marked (re-stored where the plan says so).
class StreamedMarking::MarkedRows final : public bmp::SavedRows {
 public:
  MarkedRows(StreamedMarking& marking, const RowNotification& onRow)
      : m_(marking), onRow_(onRow), marker_(marking.image_, marking.plan_) {}

  Run Next() override {
    if (next_ >= m_.image_.height) return {};
    ChunkedRows& rows = *m_.rows_;
    rows.Load(next_);
    const std::int32_t count = rows.Count();
    const std::size_t outStride = m_.layout_.stride;
    for (std::int32_t y = next_; y < next_ + count; ++y) {
      if (onRow_) onRow_(y);
      std::uint8_t* to = marker_.Reencodes()
                             ? m_.converted_.get() + (m_.image_.StoredRow(y) - rows.FirstStored()) * outStride
                             : nullptr;
      marker_.Mark(rows.Row(y), to, outStride, y);
    }
    next_ += count;
    return {marker_.Reencodes() ? m_.converted_.get() : rows.Bytes(), rows.FirstStored(), static_cast<std::size_t>(count)};
  }

 private:
  StreamedMarking& m_;
  const RowNotification& onRow_;
  const RowMarker marker_;
  std::int32_t next_ = 0;
};

StreamedMarking::StreamedMarking(PositionedSource& source, std::uint64_t memoryLimit, std::size_t chunkBytes)
    : source_(source), memoryLimit_(memoryLimit), chunkBytes_(chunkBytes) {
  SourceFrom headers(source, 0);
  image_ = bmp::ReadBmpHeaders(headers, where_);
  // An empty image (a zero-byte file) takes nothing, and nothing is planned for it.
  if (image_.width <= 0 || image_.height <= 0) return;
  // In its own format with its colour table as it is: the grid can only add to that, or,
  // for an indexed image, drop the table by going to 24 bits, which a small image with a
  // large table makes smaller still. A larger indexed depth is larger than its own.
  smallest_ = bmp::SaveLayout(image_).size;
  if (image_.format.Indexed()) smallest_ = std::min(smallest_, bmp::SaveLayout(As24BitHeaders(image_)).size);
  if (where_.encoding == bmp::Encoding::Rle8 || where_.encoding == bmp::Encoding::Rle4)
    // A place for about every eighth of a chunk of decoded rows: fewer rows than any chunk
    // the marking takes (a chunk of the 24-bit rows an RLE4 image may become is a sixth of
    // a chunk of its own).
    runs_ = std::make_unique<bmp::RleRows>(source_, image_, where_, std::max<std::size_t>(chunkBytes_ / 8, 1));
}

std::size_t StreamedMarking::RowsInChunk(std::size_t stride) const { return RowsPerChunk(stride, chunkBytes_); }

StreamedMarking::~StreamedMarking() = default;

void StreamedMarking::Plan() {
  if (planned_) return;
  planned_ = true;
  layout_.size = smallest_;
  // Refused by the headers alone: not a pixel is read.
  if (smallest_ > bmp::kMaxFileSize) return;
  if (image_.width <= 0 || image_.height <= 0) return;
  try {
    const bool indexed = image_.format.Indexed();
    // The rows become 24-bit only where the plan says so, which only an indexed image's can.
    const std::size_t outStride =
        indexed ? static_cast<std::size_t>(RowStride(static_cast<std::uint64_t>(image_.width), 24)) : image_.stride;
    // Every buffer the plan may read into is set aside before its first row is read, so
    // that a row past the memory limit is refused by the headers, not halfway through a
    // pass. The look over the whole image comes only for an indexed image: where a short
    // colour table may grow, or a full one may give entries no pixel shows to the grid.
    const std::size_t rowsPerChunk = RowsInChunk(std::max(image_.stride, outStride));
    if (runs_)
      rows_ = std::make_unique<ChunkedRows>(*runs_, image_, rowsPerChunk, memoryLimit_);
    else
      rows_ = std::make_unique<ChunkedRows>(source_, image_, where_, rowsPerChunk, memoryLimit_);
    // RLE rows have no place of their own in the file: a first pass over the runs notes
    // where every few rows begin, and where they end.
    if (runs_) runs_->Index(where_);
    const std::uint64_t left = memoryLimit_ - rows_->Held();
    {
      PlanningRows rows(*rows_, RowsInChunk(image_.stride), left);
      if (indexed) rows.Reserve();
      bmp::ReadTrailingProfile(source_, where_, image_);
      plan_ = PlanGrid(image_, rows);
    }
    marked_ = MarkedHeaders(image_, plan_);
    layout_ = bmp::SaveLayout(marked_);
    if (plan_.output != GridPlan::Output::InPlace && layout_.size <= bmp::kMaxFileSize) {
      // Set aside now, so that memory runs out, if ever, before anything is written.
      const std::size_t count = std::min<std::size_t>(RowsInChunk(std::max(image_.stride, layout_.stride)),
                                                      static_cast<std::size_t>(image_.height));
      converted_ = AllocatePixels(std::uint64_t{count} * layout_.stride, false, left);
    }
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(msg::kOutOfMemory);
  }
}

void StreamedMarking::Write(PositionedSink& sink, const RowNotification& onRow) {
  Plan();
  if (layout_.size > bmp::kMaxFileSize) throw std::length_error("StreamedMarking: the marked file passes 4 GiB");
  if (!rows_) {
    // No pixels (a zero-byte file, or rows with no columns): nothing is written, and the
    // rows are told all the same.
    if (onRow)
      for (std::int32_t y = 0; y < image_.height; ++y) onRow(y);
    return;
  }
  MarkedRows rows(*this, onRow);
  try {
    bmp::WriteBmp(marked_, rows, sink);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(msg::kOutOfMemory);
  }
}

}  // namespace tramelka
