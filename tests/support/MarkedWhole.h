#pragma once
// The marked file as the bitmap's own steps make it: load, DrawGrid and save. The reference
// the job's marking and the already-marked check are held to.

#include <cstdint>
#include <vector>

#include "reference/DrawGrid.h"
#include "reference/Bitmap.h"
#include "core/ByteStream.h"

namespace tramelka::test {

inline std::vector<std::uint8_t> MarkedWhole(const std::vector<std::uint8_t>& file) {
  TBitmap bitmap;
  MemorySource source(file);
  bitmap.LoadFromStream(source);
  DrawGrid(bitmap, {});
  MemorySink sink;
  bitmap.SaveToStream(sink);
  return sink.Bytes();
}

}  // namespace tramelka::test
