#pragma once
// TBitmap: an image in memory, loaded from and saved to BMP. The pixels stay in the
// file's own pixel format (bits per pixel, palette, channel masks), so a file is read
// straight into one buffer and written straight back out of it; TCanvas gives colour
// access to single pixels for code that does not care about the format.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ByteStream.h"
#include "platform/Color.h"

namespace tramelka {

class FileSystem;
class TBitmap;

// One colour-table entry as a BMP stores it.
struct RGBQuad {
  std::uint8_t blue = 0, green = 0, red = 0, reserved = 0;
  friend bool operator==(const RGBQuad&, const RGBQuad&) = default;
};

// Where one channel sits in a 16- or 32-bit pixel value (little-endian word).
struct ChannelMask {
  std::uint32_t mask = 0;
  std::uint8_t shift = 0;  // lowest set bit
  std::uint8_t width = 0;  // contiguous bits; 0 when the channel is absent
};

struct PixelFormat {
  int bitsPerPixel = 24;  // 1, 2, 4, 8 (indexed), 16, 24, 32
  // For 16 and 32 bits per pixel; 24 bits per pixel is always blue, green, red bytes
  // and its masks say so too (0xFF0000, 0xFF00, 0xFF).
  ChannelMask red, green, blue, alpha;
  bool Indexed() const { return bitsPerPixel <= 8; }
};

// Bytes per stored row: bits rounded up to whole 32-bit words.
std::uint64_t RowStride(std::uint64_t width, int bitsPerPixel);

class TCanvas {
 public:
  explicit TCanvas(TBitmap& owner) : owner_(owner) {}
  // The pixel's colour, channels widened to 8 bits; byte 3 is 0. A point outside the
  // image gives 0xFFFFFFFF, as GetPixel does.
  TColor Pixel(std::int32_t x, std::int32_t y) const;
  // Stores the nearest colour the format can hold (system colours converted first)
  // and marks the bitmap modified. A point outside the image is left alone.
  void SetPixel(std::int32_t x, std::int32_t y, TColor color);

 private:
  TBitmap& owner_;
};

class TBitmap {
 public:
  TBitmap();  // empty, 0 x 0
  ~TBitmap();
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;
  TBitmap(TBitmap&&) noexcept;
  TBitmap& operator=(TBitmap&&) noexcept;

  // A new image of the given size and format, pixels zero; palette empty.
  static TBitmap Create(std::int32_t width, std::int32_t height, const PixelFormat& format);

  std::int32_t Width() const;
  std::int32_t Height() const;  // positive also for a top-down file
  bool Empty() const;           // 0 x 0 (a zero-byte file)
  const PixelFormat& Format() const;

  // Colour table of an indexed image; at most PaletteCapacity() entries.
  const std::vector<RGBQuad>& Palette() const;
  std::size_t PaletteCapacity() const;  // 1 << bitsPerPixel for indexed formats, else 0
  void SetPalette(std::vector<RGBQuad> palette);

  // Row y of the image as displayed (0 is the top row), in the stored pixel format.
  // A row outside the image raises EInvalidGraphic.
  std::uint8_t* ScanLine(std::int32_t y);
  const std::uint8_t* ScanLine(std::int32_t y) const;
  std::size_t RowStride() const;

  TCanvas& Canvas() { return canvas_; }
  TColor Pixel(std::int32_t x, std::int32_t y) const;
  void SetPixel(std::int32_t x, std::int32_t y, TColor color);

  // Re-stores the image as 24 bits per pixel with the same colours (for an indexed
  // image whose palette cannot take the colours it must show).
  void ConvertTo24Bit();

  bool Modified() const;
  void MarkModified();

  // Loading. A zero-byte file is an empty image. Errors: EFOpenError (path as given),
  // EReadError, EInvalidGraphic, EOutOfMemory.
  void LoadFromFile(const std::string& path);
  void LoadFromFile(const std::string& path, FileSystem& fs);
  void LoadFromStream(ByteSource& source);

  // Saving. An empty image writes nothing (a zero-byte file).
  // SaveToFile creates or empties the file: EFCreateError (path as given), EWriteError.
  void SaveToFile(const std::string& path) const;
  void SaveToFile(const std::string& path, FileSystem& fs) const;
  void SaveToStream(ByteSink& sink) const;
  // Writes the file that ConvertTo24Bit followed by SaveToStream would write, leaving the
  // image as it is and never holding the converted pixels: each row is converted on its
  // own, handed to `edit` (if any) with its index as displayed, and written. Rows come in
  // the file's order: bottom row first in a bottom-up file.
  // The size of the file SaveToStream (or, with as24Bit, SaveToStreamAs24Bit) writes. A
  // BMP holds its sizes in 32 bits, so a file past 4 GiB - 1 cannot be a valid one.
  std::uint64_t SavedFileSize(bool as24Bit = false) const;
  static constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFFu;
  using RowEdit = std::function<void(std::int32_t y, std::uint8_t* bgr)>;
  void SaveToStreamAs24Bit(ByteSink& sink, const RowEdit& edit) const;

  // Refuse images whose pixel memory would pass this many bytes (EOutOfMemory). The
  // default is 4 GiB or half the physical memory, whichever is less; setting 0 restores it.
  static std::uint64_t PixelMemoryLimit();
  static void SetPixelMemoryLimit(std::uint64_t bytes);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  TCanvas canvas_{*this};
};

}  // namespace tramelka
