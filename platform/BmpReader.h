#pragma once
// Reads a BMP file into a TBitmap::Impl: every header field is parsed and checked first,
// the pixel memory is checked against the limit, and only then is it allocated.

#include <memory>

#include "platform/BitmapImpl.h"
#include "platform/ByteStream.h"

namespace tramelka::bmp {

// A zero-byte source gives an empty image. Errors: EReadError (the data ends inside the
// file header, the image header, the masks or the colour table), EInvalidGraphic (a
// header value that makes no image or one we do not read), EOutOfMemory.
std::unique_ptr<TBitmap::Impl> ReadBmp(ByteSource& source);

}  // namespace tramelka::bmp
