#pragma once
// The marked file as the whole-image route writes it: load, plan, mark and save, or mark
// each row as it is written where the plan says 24-bit. The reference the streamed route
// and the already-marked check are held to.

#include <cstdint>
#include <vector>

#include "grid/DrawGrid.h"
#include "image/Bitmap.h"
#include "core/ByteStream.h"

namespace tramelka::test {

inline std::vector<std::uint8_t> MarkedWhole(const std::vector<std::uint8_t>& file) {
  TBitmap bitmap;
  MemorySource source(file);
  bitmap.LoadFromStream(source);
  const GridPlan plan = PlanGrid(bitmap);
  MemorySink sink;
  if (plan.output == GridPlan::Output::As24Bit) {
    SaveMarkedAs24Bit(bitmap, sink, {});
  } else {
    DrawGrid(bitmap, plan, {});
    bitmap.SaveToStream(sink);
  }
  return sink.Bytes();
}

}  // namespace tramelka::test
