#pragma once
// Reads a BMP file into an Image: every header field is parsed and checked first, the
// pixel memory is checked against the caller's limit, and only then is it allocated.

#include <cstdint>

#include "core/ByteStream.h"
#include "image/Image.h"

namespace tramelka::bmp {

// A zero-byte source gives an empty image. Errors: EReadError (the data ends inside the
// file header, the image header, the masks or the colour table), EInvalidGraphic (a
// header value that makes no image or one we do not read), EOutOfMemory (the pixels
// would pass `pixelMemoryLimit` bytes).
Image ReadBmp(ByteSource& source, std::uint64_t pixelMemoryLimit);

// Where and how a file stores its pixels, for a reader that takes them a few rows at a time.
struct PixelData {
  std::uint64_t offset = 0;  // of the first stored row in the file
  std::uint64_t bytes = 0;   // stride x height, as the image holds them uncompressed
  Encoding encoding = Encoding::Plain;
  // A V5 profile stored after the pixels: where, and its size (0: none to read there).
  std::uint64_t profileAt = 0;
  std::uint64_t profileSize = 0;
};

// Reads and checks everything ReadBmp reads before the pixels, with the same errors except
// the memory limit (pixel memory that overflows 64 bits still raises EOutOfMemory), and
// gives the image without pixels: a zero-byte source gives an empty one. A profile before
// the pixel data is read here; one after it is left to ReadTrailingProfile.
Image ReadBmpHeaders(ByteSource& source, PixelData& where);

// Reads the profile that lies after plain pixel data into the image, where it is there in
// full; as ReadBmp keeps it.
void ReadTrailingProfile(PositionedSource& source, const PixelData& where, Image& img);

}  // namespace tramelka::bmp
