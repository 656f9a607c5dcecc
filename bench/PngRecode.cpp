// tramelka_png_recode IN OUT LEVEL: the floor for marking a PNG. libpng alone decodes IN a
// row at a time and encodes the same rows, untouched, to OUT at zlib level LEVEL with its
// default filtering, then fsyncs OUT: what tramelka-cli does to a PNG, minus the grid, the
// kept chunks, the backup and the rename.

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <unistd.h>

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "tramelka_png_recode: %s\n", what);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) Fail("usage: tramelka_png_recode IN OUT LEVEL");
  FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) Fail("cannot open the input");
  FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) Fail("cannot create the output");

  png_structp reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop readInfo = png_create_info_struct(reader);
  png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop writeInfo = png_create_info_struct(writer);
  if (setjmp(png_jmpbuf(reader)) != 0) Fail("libpng failed to read");
  png_init_io(reader, in);
  png_set_user_limits(reader, 0x7FFFFFFF, 0x7FFFFFFF);
  png_read_info(reader, readInfo);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(reader, readInfo, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
  if (interlace != PNG_INTERLACE_NONE) Fail("an interlaced input is not a floor this program measures");

  if (setjmp(png_jmpbuf(writer)) != 0) Fail("libpng failed to write");
  png_init_io(writer, out);
  png_set_user_limits(writer, 0x7FFFFFFF, 0x7FFFFFFF);
  png_set_compression_level(writer, std::atoi(argv[3]));
  png_set_IHDR(writer, writeInfo, width, height, depth, colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_colorp palette = nullptr;
  int entries = 0;
  if (png_get_PLTE(reader, readInfo, &palette, &entries) != 0) png_set_PLTE(writer, writeInfo, palette, entries);
  png_write_info(writer, writeInfo);

  std::vector<png_byte> row(png_get_rowbytes(reader, readInfo));
  for (png_uint_32 y = 0; y < height; ++y) {
    png_read_row(reader, row.data(), nullptr);
    png_write_row(writer, row.data());
  }
  png_read_end(reader, nullptr);
  png_write_end(writer, nullptr);
  png_destroy_read_struct(&reader, &readInfo, nullptr);
  png_destroy_write_struct(&writer, &writeInfo);
  std::fclose(in);
  if (std::fflush(out) != 0 || ::fsync(fileno(out)) != 0 || std::fclose(out) != 0) Fail("cannot write the output");
  return 0;
}
