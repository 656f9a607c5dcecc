#pragma once
// What every input must do, for the fuzzer and for the regression rows that keep its
// finds. A PNG (by its signature) must be marked by the job's streamed route or refused
// with an error of our family, and the marked file must read back as the input's pixels
// after the grid pass. A BMP must load cleanly or raise an error of our family; once loaded, take the grid pass,
// save, and load back as the very same pixels. And on every input, loaded or not, the
// job's own marking (what the command line runs) must agree: the headers alone refuse a
// file for the reason the whole image was refused (the memory limit aside), a file too
// large for the format is refused before a pixel is read, and what it writes, whether it
// streams the file or reads it whole, is the file the grid pass and a save write where
// there is one, or a file that loads where the whole image was refused for memory.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tramelka::fuzz {

// Inputs may declare any size; past these limits the codec says "out of memory", which is
// an answer and not a fault. Small, because the time of one input grows with the size it
// declares, not with its length. Loading gets 64 KiB (147 x 147 at 24 bits, half a million
// pixels at 1 bit); the grid pass and the reload get four times that, so that an 8-bit
// image the pass turns into 24 bits is still compared. Three pairs of 60 s runs from the
// same seeds for each step down (the streamed-file limit below going with the work
// limit): 64 KiB against 256 KiB made 1889-2408 inputs a second against 1320-1473 and
// reached 4202-4282 features against 4135-4197; 256 KiB against 1 MiB had made 906-1148
// against 406-518, and 4029-4158 features against 3820-3914. The 1 MiB limits reached one
// branch the smaller cannot, the 2 MiB alignment of large pixel buffers
// (AllocatePixelMemory).
inline constexpr std::uint64_t kLoadMemoryLimit = std::uint64_t{64} << 10;
inline constexpr std::uint64_t kWorkMemoryLimit = std::uint64_t{256} << 10;
// The streamed route holds its chunks to kWorkMemoryLimit and is taken past its headers
// for marked files up to this size; the headers of a larger one are still checked.
inline constexpr std::uint64_t kStreamedFileLimit = std::uint64_t{256} << 10;
// The streamed route's chunk: 16 KiB rather than the job's 1 MiB (the bytes written are
// the same), so that every marked file past 16 KiB, the public suite's 127 x 64 images at
// 24 bits among them, is written in several chunks, a bottom-up one from its end
// backwards; and so that a chunk is memory the sanitizers' allocator hands out again
// rather than a fresh mapping to fault in and clear on every input, which it makes of
// anything past 128 KiB.
inline constexpr std::size_t kChunkBytes = std::size_t{16} << 10;

enum class Outcome {
  Refused,      // the loader raised one of our errors
  RoundTripped, // loaded, marked, saved and loaded back with the same pixels
  GridTooBig,   // loaded, but the grid pass needed more memory than the limit allows
  Broken,       // the invariant failed: `failure` says how
};

struct RoundTripResult {
  Outcome outcome = Outcome::Broken;
  std::string failure;
};

// Runs one input through load, DrawGrid, SaveToStream and a second load, and through the
// streamed route, under the limits above. Errors outside our family
// (std::out_of_range, say) are not caught: they are faults in their own right.
RoundTripResult RoundTrip(std::span<const std::uint8_t> data);

const char* OutcomeName(Outcome outcome);

}  // namespace tramelka::fuzz
