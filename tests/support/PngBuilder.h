#pragma once
// PngBuilder: PNG files built in code for tests, with zlib and nothing of the program's,
// so that a test can check the codec against it. Rows are given as they are stored
// (unfiltered bytes, `RowBytes` long); each goes out with filter type 0.
//
//   using tramelka::test::PngBuilder;
//   auto file = PngBuilder{.width = 9, .height = 9}.bytes();                 // RGB, 8 bits
//   auto grey = PngBuilder{.width = 4, .height = 2, .depth = 1, .colorType = 0,
//                          .row = [](std::uint32_t y) { return Bytes{0xA0}; }}.bytes();
//   auto odd  = PngBuilder{.beforeIdat = {{"ABCD", {}}}}.bytes();            // a chunk we do not know
//
// Designated initialisers must follow the order of the fields below. `cutAt` shortens the
// file last.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tramelka::test {

struct PngChunkSpec {
  std::string type;  // four letters
  std::vector<std::uint8_t> data;
  friend bool operator==(const PngChunkSpec&, const PngChunkSpec&) = default;
};

// A whole chunk: length, type, data, CRC.
inline std::vector<std::uint8_t> PngChunkBytes(const std::string& type, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out;
  const auto be32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  be32(static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, nullptr, 0);
  crc = crc32(crc, out.data() + 4, static_cast<uInt>(out.size() - 4));
  be32(static_cast<std::uint32_t>(crc));
  return out;
}

struct PngBuilder {
  using Bytes = std::vector<std::uint8_t>;

  std::uint32_t width = 1;
  std::uint32_t height = 1;
  int depth = 8;
  int colorType = 2;  // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
  // Stored row y, unfiltered; by default every byte (x + 3y) mod 256.
  std::function<Bytes(std::uint32_t y)> row;
  Bytes palette;               // RGB triples; a PLTE chunk where not empty
  std::optional<Bytes> trns;   // a tRNS chunk's data
  std::vector<PngChunkSpec> beforePlte, beforeIdat, afterIdat;
  int level = 6;
  std::size_t idatPieces = 1;  // the compressed data split into this many IDAT chunks
  bool iend = true;
  std::optional<std::size_t> cutAt;

  std::size_t RowBytes() const {
    static constexpr int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    return (std::size_t{width} * static_cast<std::size_t>(kChannels[colorType] * depth) + 7) / 8;
  }

  Bytes bytes() const {
    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto add = [&](const std::string& type, const Bytes& data) {
      const Bytes chunk = PngChunkBytes(type, data);
      out.insert(out.end(), chunk.begin(), chunk.end());
    };
    Bytes ihdr;
    for (std::uint32_t v : {width, height})
      for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(static_cast<std::uint8_t>(v >> shift));
    ihdr.insert(ihdr.end(), {static_cast<std::uint8_t>(depth), static_cast<std::uint8_t>(colorType), 0, 0, 0});
    add("IHDR", ihdr);
    for (const auto& c : beforePlte) add(c.type, c.data);
    if (!palette.empty()) add("PLTE", palette);
    if (trns) add("tRNS", *trns);
    for (const auto& c : beforeIdat) add(c.type, c.data);

    Bytes raw;
    for (std::uint32_t y = 0; y < height; ++y) {
      raw.push_back(0);
      Bytes r = row ? row(y) : Bytes{};
      if (!row)
        for (std::size_t x = 0; x < RowBytes(); ++x) r.push_back(static_cast<std::uint8_t>(x + 3 * y));
      r.resize(RowBytes());
      raw.insert(raw.end(), r.begin(), r.end());
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(size);
    compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level);
    packed.resize(size);
    const std::size_t piece = (packed.size() + idatPieces - 1) / idatPieces;
    for (std::size_t at = 0; at < packed.size(); at += piece)
      add("IDAT", Bytes(packed.begin() + static_cast<std::ptrdiff_t>(at),
                        packed.begin() + static_cast<std::ptrdiff_t>(std::min(packed.size(), at + piece))));
    for (const auto& c : afterIdat) add(c.type, c.data);
    if (iend) add("IEND", {});
    if (cutAt && *cutAt < out.size()) out.resize(*cutAt);
    return out;
  }
};

}  // namespace tramelka::test
