#pragma once
// The whole-image reading of a BMP file: the headers as the job reads them, then every
// pixel at once into one buffer, checked against the caller's limit before it is set aside.

#include <cstdint>

#include "core/ByteStream.h"
#include "image/Image.h"

namespace tramelka::bmp {

// A zero-byte source gives an empty image. Errors: those of ReadBmpHeaders, and
// EOutOfMemory where the pixels would pass `pixelMemoryLimit` bytes.
Image ReadBmp(PositionedSource& source, std::uint64_t pixelMemoryLimit);

}  // namespace tramelka::bmp
