// The PNG codec: the walk over the chunk headers decides from them alone (a table of
// files built in code, each broken in one place), and the reader and writer carry every
// row and every ancillary chunk through unchanged, checked against libpng's own decode,
// over built files and the PngSuite with libpng's test pictures (skipped where absent).

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/ByteStream.h"
#include "core/Exceptions.h"
#include "image/png/PngChunks.h"
#include "image/png/PngCodec.h"
#include "image/png/PngCodecPieces.h"
#include "support/PngBuilder.h"
#include "support/PngCorpus.h"
#include "support/PngDecode.h"
#include "support/Raises.h"
#include "support/Scratch.h"

namespace tramelka::test {
namespace {

using png::Place;


// The file's chunks, type and data, in order.
std::vector<PngChunkSpec> ChunksOf(const Bytes& file) {
  // Starts past the 8-byte signature. A chunk takes 12 bytes besides its data (length, type and
  // CRC, 4 each), so the loop ends once fewer than 12 are left. CRCs are neither checked nor kept.
  std::vector<PngChunkSpec> chunks;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    // Big-endian length. The upper three bytes are widened before the shift, so a high bit in the
    // first byte can't land in an int's sign.
    const std::size_t length = (std::size_t{file[at]} << 24) | (std::size_t{file[at + 1]} << 16) |
                               (std::size_t{file[at + 2]} << 8) | file[at + 3];
    // A length that runs past the file ends the list quietly, and the chunks read so far are
    // returned.
    if (at + 12 + length > file.size()) break;
    const auto from = file.begin() + static_cast<std::ptrdiff_t>(at);
    chunks.push_back({std::string(from + 4, from + 8), Bytes(from + 8, from + 8 + static_cast<std::ptrdiff_t>(length))});
    at += 12 + length;
    // Bytes after IEND are not parsed as chunks.
    if (chunks.back().type == "IEND") break;
  }
  return chunks;
}

// In PNG a lower-case first letter marks a chunk as ancillary. tRNS is left out although it is
// one, because Transcode carries it through WritePalette and not through CopyChunk, so its
// position among the others isn't compared here.
std::vector<PngChunkSpec> Ancillary(const Bytes& file) {
  std::vector<PngChunkSpec> out;
  for (auto& c : ChunksOf(file))
    if (c.type[0] >= 'a' && c.type != "tRNS") out.push_back(std::move(c));
  return out;
}

// Reads a file through the codec and writes it again, rows and chunks unchanged.
Bytes Transcode(const Bytes& in, std::uint64_t memoryLimit = std::uint64_t{1} << 30) {
  // The one source serves the walk, the reader and the chunk copies, so it has to outlive all
  // three.
  MemorySource source(in);
  const png::Layout layout = png::WalkChunks(source);
  png::PngReader reader(source, layout, memoryLimit);
  MemorySink sink;
  // The new file is compressed at the level the walk read from the original, so its pixels match
  // while its compressed bytes may differ.
  png::PngWriter writer(sink, reader.Head(), layout.level, memoryLimit);
  // Goes over the whole list for each place, which keeps the chunks of one place in their file
  // order.
  const auto copy = [&](Place place) {
    for (const png::Chunk& c : layout.ancillary)
      if (c.place == place) png::CopyChunk(source, c, writer);
  };
  copy(Place::BeforePlte);
  // The palette and transparency go between the two groups of chunks, since the format wants gAMA
  // and iCCP ahead of PLTE, but bKGD and hIST after it.
  writer.WritePalette(reader.Palette(), reader.Trns());
  copy(Place::BeforeIdat);
  // Rows are handed over one at a time, pass by pass. The buffer is sized for the full image
  // width, which also holds the narrower rows of an interlaced pass.
  for (const png::PassSize& pass : png::Passes(reader.Head())) {
    Bytes row(png::RowBytes(reader.Head(), reader.Head().width));
    for (std::uint32_t y = 0; y < pass.height; ++y) {
      reader.ReadRow(row.data());
      writer.WriteRow(row.data());
    }
  }
  // The reader is finished before the trailing chunks are copied, and the writer's Finish comes
  // last, so that those chunks land ahead of IEND.
  reader.Finish();
  copy(Place::AfterIdat);
  writer.Finish();
  return sink.Bytes();
}

// The transcoded file decodes as the original does and holds its ancillary chunks in order.
void ExpectSameFile(const Bytes& in, const Bytes& out) {
  // Both files are decoded apart from the codec under test, so a mistake made alike in its reader
  // and writer still shows. The assertion guards the dereferences below when either decode fails.
  const auto before = DecodePng(in), after = DecodePng(out);
  ASSERT_TRUE(before && after);
  EXPECT_EQ(after->width, before->width);
  EXPECT_EQ(after->height, before->height);
  EXPECT_EQ(after->depth, before->depth);
  EXPECT_EQ(after->colorType, before->colorType);
  EXPECT_EQ(after->interlaced, before->interlaced);
  // Compared inside EXPECT_TRUE, so a mismatch doesn't print whole pixel buffers.
  EXPECT_TRUE(after->rgba == before->rgba);
  EXPECT_TRUE(Ancillary(out) == Ancillary(in));
}

// ---- The walk -----------------------------------------------------------------------

enum class Refusal { None, Invalid, Animated, CutShort, OverLimit };

// One file and the single outcome the walk must have for it.
struct WalkCase {
  std::string name;
  Bytes file;
  Refusal refusal;
};
// GoogleTest finds this by argument-dependent lookup and prints the name in place of the file's
// bytes.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

// Works on its own copy, so shared files such as kPlain stay as they are. The chunk's CRC is not
// recomputed, which the CRC case in the Codec tests relies on; an offset past the end throws from
// at().
Bytes WithByte(Bytes file, std::size_t at, std::uint8_t value) {
  file.at(at) = value;
  return file;
}

class Walk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(Walk, decides_from_the_chunk_headers) {
  const WalkCase& c = GetParam();
  MemorySource source(c.file);
  // The limit is set low so that the two cases with four and five ancillary chunks fall on either
  // side of it.
  const auto walk = [&] { png::WalkChunks(source, {.maxAncillaryChunks = 4}); };
  // Invalid and Animated raise the same exception type and differ by message alone, so each branch
  // checks the message as well as the type.
  switch (c.refusal) {
    case Refusal::None:
      EXPECT_NO_THROW(walk());
      break;
    case Refusal::Invalid:
      EXPECT_TRUE(Raises<EInvalidGraphic>(walk, msg::kInvalidPng));
      break;
    case Refusal::Animated:
      EXPECT_TRUE(Raises<EInvalidGraphic>(walk, msg::kAnimatedPng));
      break;
    case Refusal::CutShort:
      EXPECT_TRUE(Raises<EReadError>(walk, msg::kReadError));
      break;
    case Refusal::OverLimit:
      EXPECT_TRUE(Raises<EOutOfMemory>(walk, msg::kOutOfMemory));
      break;
  }
}

// Has to stay above the table below: objects in one source file are initialised in order of
// definition, and the table's cases copy this one.
const Bytes kPlain = PngBuilder{.width = 3, .height = 2}.bytes();
// Offsets in a built file: IHDR's data starts at 16, the first chunk after it at 33.
constexpr std::size_t kIhdrData = 16, kAfterIhdr = 33;

// Offsets from kIhdrData follow IHDR's layout: width at 0, height at 4, then depth 8, colour type
// 9, filter method 11, interlace 12. Setting the width's top byte to 0x80 makes it 0x80000003,
// past the format's limit of 2^31 - 1. At kAfterIhdr the bytes are the next chunk's length: 0x80
// in the first breaks the same limit and is Invalid, while 1 in the second gives 65536, a legal
// length that the file doesn't hold, and so is CutShort.
INSTANTIATE_TEST_SUITE_P(
    , Walk,
    ::testing::Values(
        WalkCase{"plain", kPlain, Refusal::None},
        WalkCase{"data_after_iend", [] { Bytes f = kPlain; f.push_back(0); return f; }(), Refusal::None},
        WalkCase{"chunks_everywhere",
                 PngBuilder{.palette = {1, 2, 3},
                            .beforePlte = {{"gAMA", {0, 0, 0xB1, 0x8F}}},
                            .beforeIdat = {{"pHYs", Bytes(9)}},
                            .afterIdat = {{"tEXt", {'a', 0, 'b'}}},
                            .idatPieces = 3}.bytes(),
                 Refusal::None},
        WalkCase{"empty", {}, Refusal::CutShort},
        WalkCase{"signature_cut_short", Bytes(kPlain.begin(), kPlain.begin() + 5), Refusal::CutShort},
        WalkCase{"no_signature", WithByte(kPlain, 1, 'Q'), Refusal::Invalid},
        WalkCase{"a_bmp", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Refusal::Invalid},
        WalkCase{"cut_inside_idat", PngBuilder{.width = 3, .height = 2, .cutAt = kAfterIhdr + 10}.bytes(),
                 Refusal::CutShort},
        WalkCase{"cut_inside_iend_crc", Bytes(kPlain.begin(), kPlain.end() - 2), Refusal::CutShort},
        WalkCase{"no_iend", PngBuilder{.width = 3, .height = 2, .iend = false}.bytes(), Refusal::CutShort},
        WalkCase{"iend_before_idat", PngBuilder{.beforeIdat = {{"IEND", {}}}}.bytes(), Refusal::Invalid},
        WalkCase{"no_idat", PngBuilder{.height = 0}.bytes(), Refusal::Invalid},
        WalkCase{"idat_apart", PngBuilder{.afterIdat = {{"tEXt", {'a', 0}}, {"IDAT", {}}}}.bytes(), Refusal::Invalid},
        WalkCase{"ihdr_not_first", PngBuilder{.beforePlte = {{"IHDR", Bytes(13)}}}.bytes(), Refusal::Invalid},
        WalkCase{"width_zero", WithByte(WithByte(kPlain, kIhdrData + 3, 0), kIhdrData + 3, 0), Refusal::Invalid},
        WalkCase{"width_past_2_to_the_31", WithByte(kPlain, kIhdrData, 0x80), Refusal::Invalid},
        WalkCase{"rgb_at_4_bits", WithByte(kPlain, kIhdrData + 8, 4), Refusal::Invalid},
        WalkCase{"colour_type_5", WithByte(kPlain, kIhdrData + 9, 5), Refusal::Invalid},
        WalkCase{"filter_method_1", WithByte(kPlain, kIhdrData + 11, 1), Refusal::Invalid},
        WalkCase{"interlace_2", WithByte(kPlain, kIhdrData + 12, 2), Refusal::Invalid},
        WalkCase{"palette_without_plte", PngBuilder{.colorType = 3}.bytes(), Refusal::Invalid},
        WalkCase{"two_palettes", PngBuilder{.palette = {1, 2, 3}, .beforeIdat = {{"PLTE", {1, 2, 3}}}}.bytes(),
                 Refusal::Invalid},
        WalkCase{"unknown_critical_chunk", PngBuilder{.beforeIdat = {{"ABCD", {}}}}.bytes(), Refusal::Invalid},
        WalkCase{"chunk_type_not_letters", PngBuilder{.beforeIdat = {{"ab1d", {}}}}.bytes(), Refusal::Invalid},
        WalkCase{"chunk_longer_than_the_format_allows",
                 WithByte(PngBuilder{.beforeIdat = {{"abcd", {}}}}.bytes(), kAfterIhdr, 0x80), Refusal::Invalid},
        WalkCase{"chunk_past_the_end", WithByte(PngBuilder{.beforeIdat = {{"abcd", {}}}}.bytes(), kAfterIhdr + 1, 1),
                 Refusal::CutShort},
        WalkCase{"animated", PngBuilder{.beforeIdat = {{"acTL", Bytes(8)}}}.bytes(), Refusal::Animated},
        WalkCase{"animated_after_idat", PngBuilder{.afterIdat = {{"acTL", Bytes(8)}}}.bytes(), Refusal::Animated},
        WalkCase{"ancillary_chunks_at_the_limit", PngBuilder{.beforeIdat = std::vector<PngChunkSpec>(4, {"abcd", {}})}.bytes(),
                 Refusal::None},
        WalkCase{"ancillary_chunks_past_the_limit",
                 PngBuilder{.beforeIdat = std::vector<PngChunkSpec>(5, {"abcd", {}})}.bytes(), Refusal::OverLimit}));

TEST(WalkLayout, notes_each_ancillary_chunk_with_its_place) {
  const Bytes file = PngBuilder{.palette = {1, 2, 3},
                                .trns = Bytes{0},
                                .beforePlte = {{"gAMA", Bytes(4)}, {"sRGB", Bytes(1)}},
                                .beforeIdat = {{"pHYs", Bytes(9)}},
                                .afterIdat = {{"tEXt", {'a', 0}}, {"zzzz", Bytes(70000)}},
                                .idatPieces = 2}
                         .bytes();
  MemorySource source(file);
  const png::Layout layout = png::WalkChunks(source);
  // The file also has a PLTE and a tRNS, yet neither belongs in this list: the layout reports them
  // through its two flags, checked at the end. The image data is split in two to show that chunks
  // following several IDATs still count as AfterIdat.
  const std::vector<std::pair<std::uint32_t, Place>> want = {{png::ChunkType("gAMA"), Place::BeforePlte},
                                                             {png::ChunkType("sRGB"), Place::BeforePlte},
                                                             {png::ChunkType("pHYs"), Place::BeforeIdat},
                                                             {png::ChunkType("tEXt"), Place::AfterIdat},
                                                             {png::ChunkType("zzzz"), Place::AfterIdat}};
  std::vector<std::pair<std::uint32_t, Place>> got;
  for (const png::Chunk& c : layout.ancillary) got.emplace_back(c.type, c.place);
  EXPECT_EQ(got, want);
  EXPECT_EQ(layout.ancillary.back().length, 70000u);
  EXPECT_TRUE(layout.hasPalette);
  EXPECT_TRUE(layout.hasTransparency);
}

TEST(WalkLayout, reads_the_level_class_of_the_first_idat) {
  // zlib names levels 0 and 1 fastest, 2 to 5 fast, 6 default, 7 to 9 maximum.
  const int want[10] = {1, 1, 4, 4, 4, 4, 6, 9, 9, 9};
  for (int level = 0; level <= 9; ++level) {
    const Bytes file = PngBuilder{.width = 40, .height = 40, .level = level}.bytes();
    MemorySource source(file);
    EXPECT_EQ(png::WalkChunks(source).level, want[level]) << "level " << level;
  }
  // A first IDAT too short to hold a zlib header reads as the default.
  const Bytes split = PngBuilder{.level = 1, .idatPieces = 100}.bytes();
  // The file is compressed at level 1, so reading 6 shows that the default was used and not the
  // header's class. The assertion on chunk 1, the one after IHDR, makes sure the first IDAT really
  // holds a single byte, one short of a zlib header.
  MemorySource source(split);
  ASSERT_EQ(ChunksOf(split)[1].data.size(), 1u);
  EXPECT_EQ(png::WalkChunks(source).level, 6);
}

// ---- Reading and writing ------------------------------------------------------------

TEST(Codec, carries_rows_and_chunks_through_unchanged) {
  // Four colours of three bytes. The palette file's hIST below is 8 bytes to match, two for each
  // entry, and its tRNS covers just the first two entries.
  const Bytes palette = {0, 0, 0, 255, 0, 0, 0, 255, 0, 9, 9, 9};
  // Between them the files cover all five colour types and depths 1, 2, 8 and 16. The iCCP data is
  // no real profile and vpAg and zzZz are not standard chunks, so they come through only if chunk
  // data is copied without being interpreted.
  const std::vector<Bytes> files = {
      PngBuilder{.width = 17, .height = 9,
                 .beforePlte = {{"gAMA", {0, 0, 0xB1, 0x8F}}, {"iCCP", {'x', 0, 0, 1, 2}}},
                 .beforeIdat = {{"pHYs", Bytes(9, 1)}, {"vpAg", Bytes(9, 2)}},
                 .afterIdat = {{"tEXt", {'k', 0, 'v'}}, {"zzZz", Bytes(200000, 7)}},
                 .idatPieces = 4}.bytes(),
      PngBuilder{.width = 9, .height = 5, .depth = 2, .colorType = 3, .palette = palette, .trns = Bytes{0, 128},
                 .beforeIdat = {{"bKGD", {1}}, {"hIST", Bytes(8)}}}.bytes(),
      PngBuilder{.width = 5, .height = 3, .depth = 16, .colorType = 6}.bytes(),
      PngBuilder{.width = 7, .height = 3, .depth = 1, .colorType = 0, .trns = Bytes{0, 1}}.bytes(),
      PngBuilder{.width = 2, .height = 2, .depth = 16, .colorType = 4, .level = 9}.bytes(),
  };
  for (const Bytes& file : files) {
    // IHDR's data, which tells the files apart when one fails.
    SCOPED_TRACE(::testing::PrintToString(ChunksOf(file).front().data));
    ExpectSameFile(file, Transcode(file));
  }
}

TEST(Codec, maps_what_fails_to_our_errors) {
  const Bytes file = PngBuilder{.width = 30, .height = 30, .afterIdat = {{"tEXt", {'k', 0, 'v'}}}}.bytes();
  // An empty IEND takes 12 bytes, and tEXt takes 12 + 3 = 15. The assertion below catches a
  // builder change that would move the chunk.
  const std::size_t text = file.size() - 12 - 15;  // the last chunks: tEXt (3 bytes of data), IEND
  ASSERT_EQ(std::string(file.begin() + static_cast<std::ptrdiff_t>(text) + 4, file.begin() + static_cast<std::ptrdiff_t>(text) + 8), "tEXt");
  // A CRC broken in an ancillary chunk, in IDAT, and bad zlib data inside IDAT.
  EXPECT_TRUE(Raises<EInvalidGraphic>([&] { Transcode(WithByte(file, text + 8 + 1, 'w')); },
                                      std::string(msg::kInvalidPng) + " (tEXt: CRC error)"));
  // A chunk's data begins 8 bytes in, after length and type. Changing a byte there may upset the
  // inflate or just the CRC, so only the exception type is checked.
  const std::size_t idatData = kAfterIhdr + 8;
  EXPECT_THROW(Transcode(WithByte(file, idatData + 20, 0x55)), EInvalidGraphic);
  // Serves for its signature and IHDR; everything from the first chunk after IHDR is replaced
  // below.
  Bytes badZlib = PngBuilder{.width = 30, .height = 30, .row = [](std::uint32_t) { return Bytes(90, 0xFF); }}.bytes();
  // 0x78 0x9C is a valid zlib header (0x789C = 31 * 996). The 0xFF after it asks for deflate block
  // type 3, which is reserved, so the failure comes from the compressed data and not from the
  // header.
  const Bytes fixed = PngChunkBytes("IDAT", {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF});
  // Overwrites in place, then the resize drops what is left of the old IDAT and IEND before a new
  // IEND is added.
  std::copy(fixed.begin(), fixed.end(), badZlib.begin() + kAfterIhdr);
  badZlib.resize(kAfterIhdr + fixed.size());
  const Bytes iend = PngChunkBytes("IEND", {});
  badZlib.insert(badZlib.end(), iend.begin(), iend.end());
  EXPECT_THROW(Transcode(badZlib), EInvalidGraphic);
  // libpng's memory held to a limit too small for its zlib state.
  EXPECT_TRUE(Raises<EOutOfMemory>([&] { Transcode(file, 4096); }, msg::kOutOfMemory));
}

TEST(Codec, raises_the_sinks_error_and_takes_no_call_after_it) {
  // Accepts whole writes while they fit in what is left. The write that doesn't fit throws and
  // leaves the count as it was, so a smaller write could still succeed afterwards: the sink itself
  // doesn't enforce the refusal of later calls.
  struct FailingSink final : ByteSink {
    std::size_t left;
    explicit FailingSink(std::size_t n) : left(n) {}
    void Write(const void*, std::size_t n) override {
      if (n > left) throw EWriteError(msg::kWriteError);
      left -= n;
    }
  };
  // Written by libpng, and in pieces by us.
  for (const std::uint32_t side : {64u, 700u}) {
    SCOPED_TRACE(side);
    const Bytes file = PngBuilder{.width = side, .height = side}.bytes();
    MemorySource source(file);
    const png::Layout layout = png::WalkChunks(source);
    png::PngReader reader(source, layout, std::uint64_t{1} << 30);
    // Signature and IHDR take 8 + 25 = 33 bytes. The 7 that remain can't hold even an empty chunk
    // of 12.
    FailingSink sink(40);  // the signature, IHDR and a few bytes more
    png::PngWriter writer(sink, reader.Head(), 6, std::uint64_t{1} << 30);
    writer.WritePalette({}, {});
    Bytes row(png::RowBytes(reader.Head(), side));
    EXPECT_TRUE(Raises<EWriteError>(
        [&] {
          // Compressed data may be held back for a while, so the error can surface at any row or
          // only in Finish. Both are inside the checked call for that reason.
          for (std::uint32_t y = 0; y < side; ++y) writer.WriteRow(row.data());
          writer.Finish();
        },
        msg::kWriteError));
    // After the failure the writer answers with a different exception, EInvalidGraphic, which
    // shows that it refuses the call and doesn't try the sink again.
    EXPECT_THROW(writer.WriteRow(row.data()), EInvalidGraphic);
    EXPECT_THROW(writer.Finish(), EInvalidGraphic);
  }
}

// ---- The image data in pieces -------------------------------------------------------

// Photo-like rows: smooth ramps with a little noise, where the filters matter.
Bytes PhotoRow(std::uint32_t y, std::size_t bytes) {
  Bytes r(bytes);
  // Seeded from the row number, so rows differ in their noise but each run produces the same
  // bytes.
  std::uint32_t noise = 2166136261u ^ y;
  for (std::size_t i = 0; i < bytes; ++i) {
    noise = noise * 16777619u + 12345u;
    // A ramp that rises by one every four 3-byte pixels and every two rows, a fixed step of 40
    // between channels, and noise of 0 to 7 from the top three bits. Byte 13 of row 10 is 1 + 5 +
    // 40 = 46 plus noise. Sums past 255 wrap.
    r[i] = static_cast<std::uint8_t>((i / 3) / 4 + y / 2 + (i % 3) * 40 + (noise >> 29));
  }
  return r;
}

Bytes Deflated(const Bytes& data, int level, unsigned threads) {
  // Declared before the deflater, whose callback appends to it by reference.
  Bytes out;
  png::PieceDeflate deflate(level, 0, threads, [&](std::span<const std::uint8_t> piece) {
    out.insert(out.end(), piece.begin(), piece.end());
  });
  // In uneven writes, none of them on a cut.
  for (std::size_t at = 0; at < data.size();) {
    // Empty data makes no Write call at all, so for that case Finish alone has to produce a
    // complete stream.
    const std::size_t n = std::min<std::size_t>(data.size() - at, 70001);
    deflate.Write({data.data() + at, n});
    at += n;
  }
  deflate.Finish();
  return out;
}

// The size is that of the uncompressed data.
struct PieceCase {
  std::string name;
  std::size_t size;
  int level;
};
void PrintTo(const PieceCase& c, std::ostream* os) { *os << c.name; }

class Pieces : public ::testing::TestWithParam<PieceCase> {};

// zlib's own inflate (which checks the Adler-32) gives the data back; the stream is the
// same whatever the threads; its header names the level's class; and priming each piece
// with the data before it keeps what repeats across a cut as small as in one stream.
TEST_P(Pieces, make_one_zlib_stream_whatever_the_threads) {
  const PieceCase& c = GetParam();
  // The repeated block is shorter than deflate's 32768-byte window, so each repeat can be matched
  // against the one before, provided the compressor can see back that far.
  Bytes block(20000);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  Bytes data(c.size);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = block[i % block.size()];

  // The stream made with a thread count of 0 is the reference for the other two counts.
  const Bytes stream = Deflated(data, c.level, 0);
  for (unsigned threads : {1u, 3u}) EXPECT_TRUE(Deflated(data, c.level, threads) == stream) << threads << " threads";
  // One byte of room more than expected: a stream that inflates to too much gives a longer result
  // and fails the comparison, and the buffer is never empty, even for empty data.
  Bytes back(data.size() + 1);
  // Goes in as the buffer's capacity and comes back as the number of bytes inflated.
  uLongf length = static_cast<uLongf>(back.size());
  ASSERT_EQ(uncompress(back.data(), &length, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
  back.resize(length);
  EXPECT_TRUE(back == data);
  ASSERT_GE(stream.size(), 2u);
  // zlib requires the two header bytes, read as one big-endian number, to be a multiple of 31.
  EXPECT_EQ(((stream[0] << 8) | stream[1]) % 31, 0);
  // The class is in the top two bits of the second byte. At level 6 that byte is 0x9C in zlib's
  // usual header, and 0x9C >> 6 = 2.
  static constexpr int kClass[10] = {0, 0, 1, 1, 1, 1, 2, 3, 3, 3};
  EXPECT_EQ(stream[1] >> 6, kClass[c.level]);
  // Capacity first, then the size of the ordinary one-stream result that the pieces are measured
  // against.
  uLongf single = compressBound(static_cast<uLong>(data.size()));
  Bytes one(single);
  compress2(one.data(), &single, data.data(), static_cast<uLong>(data.size()), c.level);
  // Rounds up generously: data of exactly one piece counts as 2, and three pieces and 7 bytes
  // count as 4.
  const std::size_t pieces = data.size() / png::PieceDeflate::kPieceSize + 1;
  // A cut costs a block's start; a piece that did not reach back across it would cost the
  // whole repeated block again (20000 bytes).
  EXPECT_LE(stream.size(), single + 1024 * pieces);
}

// Sizes sit on and beside the piece boundary, where a cut could lose a byte, repeat one or leave
// an empty last piece.
INSTANTIATE_TEST_SUITE_P(
    , Pieces,
    ::testing::Values(PieceCase{"empty", 0, 6}, PieceCase{"one_byte", 1, 1},
                      PieceCase{"a_piece_less_one", png::PieceDeflate::kPieceSize - 1, 9},
                      PieceCase{"exactly_a_piece", png::PieceDeflate::kPieceSize, 6},
                      PieceCase{"several_pieces_and_some_at_level_1", 5 * png::PieceDeflate::kPieceSize + 12345, 1},
                      PieceCase{"several_pieces_and_some_at_level_6", 3 * png::PieceDeflate::kPieceSize + 7, 6}),
    [](const auto& info) { return info.param.name; });

// libpng's own file of the same rows at the same level, with its default filtering.
Bytes LibpngFile(const png::Header& h, const Bytes& palette, const std::function<Bytes(std::uint32_t)>& row,
                 int level) {
  // The callback reaches this buffer through libpng's I/O pointer, so it has to live until the
  // write struct is destroyed.
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* to = static_cast<Bytes*>(png_get_io_ptr(p));
        to->insert(to->end(), data, data + n);
      },
      [](png_structp) {});
  png_set_compression_level(png, level);
  png_set_IHDR(png, info, h.width, h.height, h.bitDepth, static_cast<int>(h.colorType), PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> colours;
  // Takes whole triples only; an empty palette leaves the list empty and no PLTE is set.
  for (std::size_t i = 0; i + 2 < palette.size(); i += 3) colours.push_back({palette[i], palette[i + 1], palette[i + 2]});
  if (!colours.empty()) png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
  png_write_info(png, info);
  // The temporary row lives until the end of the full expression, which is long enough for
  // png_write_row to use it.
  for (std::uint32_t y = 0; y < h.height; ++y) png_write_row(png, row(y).data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct LargeCase {
  std::string name;
  PngBuilder file;
};
void PrintTo(const LargeCase& c, std::ostream* os) { *os << c.name; }

class LargeImage : public ::testing::TestWithParam<LargeCase> {};

// A plain image of two pieces or more is filtered and compressed by us: the same pixels
// and chunks in their places, the level's class kept, and no larger than libpng makes it.
TEST_P(LargeImage, is_written_in_pieces_as_small_as_libpng_writes_it) {
  const PngBuilder& b = GetParam().file;
  const Bytes file = b.bytes();
  const Bytes out = Transcode(file);
  ExpectSameFile(file, out);
  std::size_t idats = 0;
  // Adds 1 for each IDAT, since the comparison converts to 0 or 1. Two or more show that the image
  // data was split.
  for (const PngChunkSpec& c : ChunksOf(out)) idats += c.type == "IDAT";
  EXPECT_GE(idats, 2u);
  EXPECT_EQ(ChunksOf(out).back().type, "IEND");
  MemorySource source(out);
  // Equality holds because the cases use levels 1, 6 and 9, which stand for their own classes. A
  // case at level 3 would read back as 4 and fail here.
  EXPECT_EQ(png::WalkChunks(source).level, b.level);
  MemorySource original(file);
  const png::Header h = png::WalkChunks(original).header;
  // Rows are brought to the exact row size, because libpng reads that many bytes whatever the
  // vector holds.
  const Bytes libpng = LibpngFile(h, b.palette, [&](std::uint32_t y) { Bytes r = b.row(y); r.resize(b.RowBytes()); return r; }, b.level);
  // Allows 0.2 percent over libpng, for example 1000 bytes on a file of 500000. The comparison
  // file has no ancillary chunks, so those in the output count against the allowance too.
  EXPECT_LE(out.size(), libpng.size() + libpng.size() / 500) << "libpng: " << libpng.size();
}

// The images hold between 1.1 and 1.28 million bytes of raw rows. Shrinking one below two pieces
// would fail the IDAT count. In the palette case the values are taken modulo 4 to stay within its
// four colours.
INSTANTIATE_TEST_SUITE_P(
    , LargeImage,
    ::testing::Values(
        LargeCase{"rgb_8_photo_like_level_1",
                  {.width = 700, .height = 600, .row = [](std::uint32_t y) { return PhotoRow(y, 2100); },
                   .beforeIdat = {{"pHYs", Bytes(9, 1)}}, .afterIdat = {{"tEXt", {'k', 0, 'v'}}}, .level = 1}},
        LargeCase{"rgba_16_photo_like_level_6",
                  {.width = 400, .height = 400, .depth = 16, .colorType = 6,
                   .row = [](std::uint32_t y) { return PhotoRow(y, 3200); }, .level = 6}},
        LargeCase{"palette_unfiltered_level_9",
                  {.width = 1000, .height = 1100, .colorType = 3,
                   .row = [](std::uint32_t y) { Bytes r = PhotoRow(y, 1000); for (auto& v : r) v %= 4; return r; },
                   .palette = {0, 0, 0, 255, 0, 0, 0, 255, 0, 9, 9, 9}, .level = 9}}),
    [](const auto& info) { return info.param.name; });

// ---- The corpus ---------------------------------------------------------------------

TEST(Corpus, carries_every_valid_file_through_and_refuses_every_broken_one) {
  if (!PngCorpusPresent()) GTEST_SKIP() << "no PNG corpus at " << kPngCorpus;
  // The callback treats every file alike and leaves it to Transcode to throw for one it can't
  // carry.
  CheckEveryCorpusPng("carried", [](const Bytes& file) { ExpectSameFile(file, Transcode(file)); });
}

}  // namespace
}  // namespace tramelka::test
