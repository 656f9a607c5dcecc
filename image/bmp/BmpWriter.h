#pragma once
// Writes an Image as a BMP file. One function decides the file's layout and size
// (SaveLayout), one routine writes every file (WriteBmp): headers, colour table, the rows a
// source gives a run at a time, and a V5 header's profile after the pixels.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/ByteStream.h"
#include "image/Image.h"

namespace tramelka::bmp {

// Where a save puts each part of the file. An image 0 wide or high saves as nothing: a
// layout with no head and size 0.
struct SavedLayout {
  std::vector<std::uint8_t> head;  // everything before the pixels
  std::uint64_t pixelsAt = 0;      // head.size(): where stored row 0 goes
  std::size_t stride = 0;          // of a stored row in the file
  bool profile = false;            // the image's profile follows the pixels
  std::uint64_t size = 0;          // of the whole file
};

// The layout of the file that holds `image` in its format, stride and colour table, under
// the header kind it was read with. Its pixels play no part: a writer that makes the rows
// as it goes describes the file by headers alone.
SavedLayout SaveLayout(const Image& image);

// The rows WriteBmp writes, in the file's format and stride, a run of consecutive stored
// rows at a time; WriteBmp asks until a run of no rows comes back. The runs may come in
// any order (a marking goes top row first, which in a bottom-up file is from its end).
class SavedRows {
 public:
  struct Run {
    const std::uint8_t* bytes = nullptr;  // count x stride bytes
    std::size_t firstStored = 0;
    std::size_t count = 0;
  };
  virtual ~SavedRows() = default;
  virtual Run Next() = 0;
};

// Writes the file SaveLayout(image) describes through WriteAt: every run of rows at its
// place, then the profile after them, then the head. Last, so that a writer that makes
// each run as it is asked for has told of its rows before the first byte is written.
void WriteBmp(const Image& image, SavedRows& rows, PositionedSink& sink);

// Writes the image with the rows it holds; one without pixels writes nothing.
void WriteBmp(const Image& image, PositionedSink& sink);

}  // namespace tramelka::bmp
