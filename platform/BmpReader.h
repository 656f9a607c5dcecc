#pragma once
// Reads a BMP file into an Image: every header field is parsed and checked first, the
// pixel memory is checked against the caller's limit, and only then is it allocated.

#include <cstdint>

#include "platform/ByteStream.h"
#include "platform/Image.h"

namespace tramelka::bmp {

// A zero-byte source gives an empty image. Errors: EReadError (the data ends inside the
// file header, the image header, the masks or the colour table), EInvalidGraphic (a
// header value that makes no image or one we do not read), EOutOfMemory (the pixels
// would pass `pixelMemoryLimit` bytes).
Image ReadBmp(ByteSource& source, std::uint64_t pixelMemoryLimit);

}  // namespace tramelka::bmp
