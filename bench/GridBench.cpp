// The grid pass alone, per pixel format, against a plain copy of the same pixel buffer in
// the same run. The copy is the floor for any pass that touches every cache line of the
// image, so "grid / copy" says how far the pass is from memory speed. After the runs, a
// table of those ratios is printed below the usual output.
//
// Formats whose palette is full have two rows: DrawGrid, which re-stores the image as
// 24 bits in memory, and the way the job marks them, reading, converting and marking a
// chunk of rows at a time as the file is written (the output is 3 times the copied buffer
// there).
//
//   build/bench/bin/tramelka_grid_bench --benchmark_repetitions=5

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "reference/DrawGrid.h"
#include "grid/StreamedMarking.h"
#include "reference/Bitmap.h"
#include "image/bmp/BmpFormat.h"
#include "core/ByteStream.h"

namespace {

using tramelka::DrawGrid;
using tramelka::MemorySink;
using tramelka::MemorySource;
using tramelka::PixelFormat;
using tramelka::RGBQuad;
using tramelka::TBitmap;

// A 12-megapixel photo: past the caches, so both the pass and the copy go to memory.
constexpr std::int32_t kWidth = 4000;
constexpr std::int32_t kHeight = 3000;

// Deterministic noise, so every run sees the same pictures.
class Noise {
 public:
  std::uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<std::uint32_t>(state_ >> 32);
  }

 private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15u;
};

std::vector<RGBQuad> RandomPalette(std::size_t n, Noise& noise) {
  std::vector<RGBQuad> palette(n);
  for (RGBQuad& q : palette) {
    const std::uint32_t v = noise.Next();
    q = RGBQuad{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                static_cast<std::uint8_t>(v >> 16), 0};
  }
  return palette;
}

struct Case {
  const char* name;
  int bitsPerPixel;
  std::size_t paletteSize;  // indexed only: how many colours the picture uses
};

// What happens to each format: 24 and 32 bits go through the channel table, 16 bits through
// a table over every pixel value; an 8-bit palette with room grows; a full 8-bit palette
// has no room and is re-stored as 24 bits; a 1-bit black-and-white palette has none
// either and is re-stored at 4 bits.
constexpr Case kCases[] = {
    {"rgb24", 24, 0},
    {"rgb32", 32, 0},
    {"rgb16_555", 16, 0},
    {"pal8_room", 8, 64},
    {"pal8_full", 8, 256},
    {"pal1", 1, 2},
};

// The case's picture as a BMP file in memory, made once.
const std::vector<std::uint8_t>& FileOf(const Case& c) {
  static std::map<std::string, std::vector<std::uint8_t>> files;
  auto& bytes = files[c.name];
  if (!bytes.empty()) return bytes;

  Noise noise;
  TBitmap b = TBitmap::Create(kWidth, kHeight, tramelka::bmp::PlainFormat(c.bitsPerPixel));
  if (c.paletteSize != 0) {
    b.SetPalette(c.bitsPerPixel == 1 ? std::vector<RGBQuad>{{0, 0, 0, 0}, {255, 255, 255, 0}}
                                     : RandomPalette(c.paletteSize, noise));
  }
  for (std::int32_t y = 0; y < kHeight; ++y) {
    std::uint8_t* row = b.ScanLine(y);
    for (std::size_t i = 0; i < b.Stride(); ++i) {
      const std::uint32_t v = noise.Next();
      row[i] = c.bitsPerPixel == 8 ? static_cast<std::uint8_t>(v % c.paletteSize)
                                   : static_cast<std::uint8_t>(v);
    }
  }
  MemorySink sink;
  b.SaveToStream(sink);
  bytes = sink.Bytes();
  return bytes;
}

TBitmap Load(const std::vector<std::uint8_t>& bytes) {
  TBitmap b;
  MemorySource source(bytes);
  b.LoadFromStream(source);
  return b;
}

std::size_t PixelBytes(const TBitmap& b) {
  return b.Stride() * static_cast<std::size_t>(b.Height());
}

// The grid pass on a freshly loaded image each time (a second pass over the same image
// would find a grown palette or a 24-bit image); the load is outside the timing.
void BM_Grid(benchmark::State& state, const Case& c) {
  const auto& file = FileOf(c);
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TBitmap b = Load(file);
    bytes = PixelBytes(b);
    state.ResumeTiming();
    DrawGrid(b, [](std::int32_t row) { benchmark::DoNotOptimize(row); });
    benchmark::ClobberMemory();
    state.PauseTiming();
    b = TBitmap();  // the free is not the pass's cost either
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
}

// Discards what is written: the save's own work, without the disk.
class NullSink final : public tramelka::PositionedSink {
 public:
  void Write(const void* src, std::size_t n) override {
    benchmark::DoNotOptimize(src);
    bytes_ += n;
  }
  void WriteAt(const void* src, std::size_t n, std::uint64_t) override { Write(src, n); }

 private:
  std::size_t bytes_ = 0;
};

// What the job does with an image whose palette has no room: the plan that finds it out,
// then the 24-bit file made, marked and written a chunk of rows at a time (into nothing
// here).
void BM_MarkWhileWriting(benchmark::State& state, const Case& c) {
  const TBitmap b = Load(FileOf(c));
  const std::size_t bytes = PixelBytes(b);
  if (tramelka::PlanGrid(b).output != tramelka::GridPlan::Output::As24Bit) {
    state.SkipWithError("the palette has room: marked in place");
    return;
  }
  for (auto _ : state) {
    NullSink sink;
    MemorySource source(FileOf(c));
    tramelka::StreamedMarking marking(source);
    marking.Write(sink, [](std::int32_t row) { benchmark::DoNotOptimize(row); });
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
}

// The floor: one copy of the same pixel buffer into another buffer.
void BM_Copy(benchmark::State& state, const Case& c) {
  const TBitmap b = Load(FileOf(c));
  const std::size_t bytes = PixelBytes(b);
  // The buffer starts at the first or the last displayed row, as the file stores them.
  const std::uint8_t* from = std::min(b.ScanLine(0), b.ScanLine(b.Height() - 1));
  auto to = std::make_unique<std::uint8_t[]>(bytes);
  std::memset(to.get(), 1, bytes);  // fault the pages in outside the timing
  for (auto _ : state) {
    std::memcpy(to.get(), from, bytes);
    benchmark::DoNotOptimize(to.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
}

// The console output, then one line per format: grid time, copy time and their ratio,
// from the median of the repetitions where there are several. CPU time, not wall time:
// both are single-threaded and CPU time holds steadier on a machine shared with others.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") medians_[name] = run.GetAdjustedCPUTime();
      } else {
        samples_[name].push_back(run.GetAdjustedCPUTime());
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-32s %12s %12s %10s\n", "format", "grid (ms)", "copy (ms)", "grid/copy");
    for (const Case& c : kCases) {
      const double copy = TimeOf(std::string("copy/") + c.name);
      for (const char* pass : {"grid/", "written/"}) {
        const double grid = TimeOf(pass + std::string(c.name));
        if (grid <= 0 || copy <= 0) continue;
        const std::string label =
            std::string(c.name) + (pass == std::string("written/") ? ", marked while written" : "");
        std::printf("%-32s %12.3f %12.3f %10.2f\n", label.c_str(), grid, copy, grid / copy);
      }
    }
    std::fflush(stdout);
  }

 private:
  double TimeOf(const std::string& name) {
    if (const auto m = medians_.find(name); m != medians_.end()) return m->second;
    auto s = samples_.find(name);
    if (s == samples_.end() || s->second.empty()) return 0;
    std::vector<double>& v = s->second;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }

  std::map<std::string, double> medians_;
  std::map<std::string, std::vector<double>> samples_;
};

}  // namespace

int main(int argc, char** argv) {
  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark((std::string("grid/") + c.name).c_str(), BM_Grid, c)
        ->Unit(benchmark::kMillisecond);
    if (c.bitsPerPixel == 8 && c.paletteSize == 256) {
      benchmark::RegisterBenchmark((std::string("written/") + c.name).c_str(), BM_MarkWhileWriting, c)
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark((std::string("copy/") + c.name).c_str(), BM_Copy, c)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
