#pragma once
// Writes a TBitmap::Impl as a BMP file: headers, colour table, then the pixel buffer as
// it is held, and a V5 header's profile after the pixels.

#include "platform/BitmapImpl.h"
#include "platform/ByteStream.h"

namespace tramelka::bmp {

// An image without pixels writes nothing.
void WriteBmp(const TBitmap::Impl& image, ByteSink& sink);

}  // namespace tramelka::bmp
