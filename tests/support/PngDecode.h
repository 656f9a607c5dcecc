#pragma once
// An independent decode of a PNG file for tests: libpng's own transformations take any
// file to 16-bit RGBA (a palette and low-bit grey expanded, a transparent key made an alpha
// of 0, 8-bit channels c as 257c), interlace undone. Nothing of the program's is used.

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace tramelka::test {

struct DecodedPng {
  std::uint32_t width = 0, height = 0;
  int depth = 0, colorType = 0;  // the file's
  bool interlaced = false;
  std::vector<std::uint16_t> rgba;  // width x height x 4, top row first

  const std::uint16_t* At(std::uint32_t x, std::uint32_t y) const {
    return rgba.data() + (std::size_t{y} * width + x) * 4;
  }
};

// nullopt where libpng refuses the file, or it has more than 2^26 pixels (a test's pictures
// are small; a broken file may say otherwise).
inline std::optional<DecodedPng> DecodePng(const std::vector<std::uint8_t>& bytes) {
  struct Reader {
    const std::vector<std::uint8_t>* bytes;
    std::size_t at = 0;
  } reader{&bytes};
  png_structp png = png_create_read_struct(
      PNG_LIBPNG_VER_STRING, nullptr, [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
      [](png_structp, png_const_charp) {});
  png_infop info = png_create_info_struct(png);
  DecodedPng out;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  png_set_read_fn(png, &reader, [](png_structp p, png_bytep to, png_size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(p));
    if (r->bytes->size() - r->at < n) png_error(p, "cut short");
    std::copy_n(r->bytes->data() + r->at, n, to);
    r->at += n;
  });
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  // The pixels are all that is compared: ancillary chunks but tRNS are passed over.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(png, info);
  if (std::uint64_t{png_get_image_width(png, info)} * png_get_image_height(png, info) > (std::uint64_t{1} << 26))
    png_error(png, "too large for a test");
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.depth = png_get_bit_depth(png, info);
  out.colorType = png_get_color_type(png, info);
  out.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  png_set_expand(png);
  png_set_expand_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
  png_set_swap(png);  // 16-bit samples in the machine's order
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  out.rgba.resize(std::size_t{out.width} * out.height * 4);
  for (std::uint32_t y = 0; y < out.height; ++y)
    rows.push_back(reinterpret_cast<png_bytep>(out.rgba.data() + std::size_t{y} * out.width * 4));
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return out;
}

}  // namespace tramelka::test
