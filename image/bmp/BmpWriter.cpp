#include "image/bmp/BmpWriter.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace tramelka::bmp {

namespace {

// The header kind a save uses: the one the image was read with (OS/2 2.x becomes the
// 40-byte info header), except that masks with alpha need room for the alpha mask, which
// a 40-byte header only has under compression 6. Few readers know 6, so such an image is
// written under a V4 header with compression 3 and all four masks instead.
HeaderKind SavedKind(const Image& img, const PixelFormat& f, std::uint32_t compression) {
  HeaderKind kind = Layout(img.source.kind).savedAs;
  if (kind == HeaderKind::Core &&
      (img.topDown || (kCoreDepths & (std::uint64_t{1} << f.bitsPerPixel)) == 0))
    kind = HeaderKind::Info;
  if (kind == HeaderKind::Info && compression == kBiBitfields && f.alpha.width != 0)
    kind = HeaderKind::V4;
  return kind;
}

std::uint32_t SavedCompression(const Image& img, const PixelFormat& f) {
  if (f.bitsPerPixel != 16 && f.bitsPerPixel != 32) return kBiRgb;
  const bool fileHadMasks = img.source.compression == kBiBitfields ||
                            img.source.compression == kBiAlphaBitfields;
  // OS/2 2.x numbers 3 and 4 differently, but such files are never 16 or 32 bits.
  return fileHadMasks || !HasPlainMasks(f) ? kBiBitfields : kBiRgb;
}

std::uint32_t Fit32(std::uint64_t v) { return v > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(v); }

}  // namespace

SavedLayout SaveLayout(const Image& img) {
  if (img.width <= 0 || img.height <= 0) return {};
  const PixelFormat& f = img.format;
  const std::uint32_t compression = SavedCompression(img, f);
  const HeaderKind kind = SavedKind(img, f, compression);
  const HeaderLayout& layout = Layout(kind);
  const std::uint32_t headerSize = layout.size;

  const std::size_t maskBytes = compression == kBiBitfields && layout.masksInHeader == 0 ? 12 : 0;
  const std::size_t capacity = f.Indexed() ? std::size_t{1} << f.bitsPerPixel : 0;
  // A core header has no colour count, so its readers expect the full table; an empty
  // table is written full too, since a count of 0 means "full".
  const std::size_t entries =
      !f.Indexed() ? 0 : (layout.core || img.palette.empty() ? capacity : img.palette.size());
  const std::size_t entrySize = layout.core ? 3 : 4;
  const std::size_t offBits = kFileHeaderSize + headerSize + maskBytes + entries * entrySize;
  const std::uint64_t pixelBytes = std::uint64_t{img.stride} * static_cast<std::uint64_t>(img.height);
  const bool profile = layout.profile && !img.source.profile.empty();
  const std::uint64_t fileSize =
      std::uint64_t{offBits} + pixelBytes + (profile ? img.source.profile.size() : 0);

  std::vector<std::uint8_t> head(offBits, 0);
  Put16(head.data() + fileoff::kMagic, kMagic);
  Put32(head.data() + fileoff::kFileSize, Fit32(fileSize));  // 0 where the size does not fit
  Put32(head.data() + fileoff::kOffBits, static_cast<std::uint32_t>(offBits));

  std::uint8_t* h = head.data() + kFileHeaderSize;
  if (layout.core) {
    Put32(h + off::kSize, headerSize);
    Put16(h + off::kCoreWidth, static_cast<std::uint32_t>(img.width));
    Put16(h + off::kCoreHeight, static_cast<std::uint32_t>(img.height));
    Put16(h + off::kCorePlanes, 1);
    Put16(h + off::kCoreBitCount, static_cast<std::uint32_t>(f.bitsPerPixel));
  } else {
    // Resolution and the colour-space fields as the file had them.
    const bool sameKind = Layout(img.source.kind).savedAs == kind;
    if (img.source.kind != HeaderKind::Core)
      std::memcpy(h, img.source.raw.data(), sameKind ? headerSize : kInfoHeaderSize);
    Put32(h + off::kSize, headerSize);
    Put32(h + off::kWidth, static_cast<std::uint32_t>(img.width));
    Put32(h + off::kHeight, static_cast<std::uint32_t>(img.topDown ? -img.height : img.height));
    Put16(h + off::kPlanes, 1);
    Put16(h + off::kBitCount, static_cast<std::uint32_t>(f.bitsPerPixel));
    Put32(h + off::kCompression, compression);
    Put32(h + off::kSizeImage, Fit32(pixelBytes));
    Put32(h + off::kClrUsed, static_cast<std::uint32_t>(f.Indexed() && !img.palette.empty() ? entries : 0));
    Put32(h + off::kClrImportant, 0);
    const bool masked = f.bitsPerPixel >= 16;
    const std::uint32_t masks[4] = {masked ? f.red.mask : 0, masked ? f.green.mask : 0,
                                    masked ? f.blue.mask : 0, masked ? f.alpha.mask : 0};
    for (int i = 0; i < layout.masksInHeader; ++i) Put32(h + off::kRedMask + 4 * i, masks[i]);
    if (layout.colourSpace) {
      const std::uint32_t cs = Get32(h + off::kCsType);
      const bool linksProfile = cs == kLcsProfileEmbedded || cs == kLcsProfileLinked;
      if (!sameKind || (linksProfile && !profile)) Put32(h + off::kCsType, kLcsSRgb);
    }
    if (layout.profile) {
      Put32(h + off::kProfileData, profile ? static_cast<std::uint32_t>(offBits + pixelBytes - kFileHeaderSize) : 0);
      Put32(h + off::kProfileSize, profile ? static_cast<std::uint32_t>(img.source.profile.size()) : 0);
    }
    if (maskBytes != 0)
      for (int i = 0; i < 3; ++i) Put32(h + headerSize + 4 * i, masks[i]);
  }

  std::uint8_t* table = h + headerSize + maskBytes;
  for (std::size_t i = 0; i < std::min(entries, img.palette.size()); ++i) {
    const RGBQuad& q = img.palette[i];
    table[i * entrySize] = q.blue;
    table[i * entrySize + 1] = q.green;
    table[i * entrySize + 2] = q.red;
  }  // entries past the palette stay black
  SavedLayout out;
  out.head = std::move(head);
  out.pixelsAt = offBits;
  out.stride = img.stride;
  out.profile = profile;
  out.size = fileSize;
  return out;
}


void WriteBmp(const Image& img, SavedRows& rows, PositionedSink& sink) {
  const SavedLayout layout = SaveLayout(img);
  if (layout.size == 0) return;
  for (SavedRows::Run run = rows.Next(); run.count != 0; run = rows.Next())
    sink.WriteAt(run.bytes, run.count * layout.stride, layout.pixelsAt + std::uint64_t{run.firstStored} * layout.stride);
  if (layout.profile)
    sink.WriteAt(img.source.profile.data(), img.source.profile.size(),
                 layout.pixelsAt + std::uint64_t{layout.stride} * static_cast<std::uint64_t>(img.height));
  sink.WriteAt(layout.head.data(), layout.head.size(), 0);
}

void WriteBmp(const Image& img, PositionedSink& sink) {
  if (!img.pixels) return;
  // Every row is held: one run.
  class Held final : public SavedRows {
   public:
    explicit Held(const Image& image) : image_(image) {}
    Run Next() override {
      if (given_) return {};
      given_ = true;
      return {image_.pixels.get(), 0, static_cast<std::size_t>(image_.height)};
    }

   private:
    const Image& image_;
    bool given_ = false;
  } rows(img);
  WriteBmp(img, rows, sink);
}

}  // namespace tramelka::bmp
