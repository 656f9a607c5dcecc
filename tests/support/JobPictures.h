#pragma once
// Small pictures for the job's tests over the in-memory file system, and the marked image
// the job itself makes of one: the states a file of such a test can be in.

#include <cstdint>
#include <string>

#include "job/ProcessFile.h"
#include "support/BmpBuilder.h"
#include "support/MemoryFileSystem.h"

namespace tramelka::test {

// A 9 x 10 24-bit picture, a different one for each seed.
inline MemoryFileSystem::Bytes Picture(int seed) {
  return BmpBuilder{.width = 9, .height = 10, .bpp = 24,
                    .pixel = [seed](int x, int y) { return std::uint32_t(x * 0x1900 + y * 0x140000 + seed); }}
      .bytes();
}

// What the job leaves at the path of a file that held `original`.
inline MemoryFileSystem::Bytes MarkedByJob(const MemoryFileSystem::Bytes& original) {
  MemoryFileSystem fs("/marking", {{"x.bmp", original}});
  ProcessFile(fs.PathOf("x.bmp"), {}, {}, fs);
  return fs.CrashSurvivors().at("x.bmp");
}

}  // namespace tramelka::test
