#include "platform/Image.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/Exceptions.h"

namespace tramelka {

namespace {
// Pixel buffers of at least this many bytes start on a 2 MiB boundary, where a huge page can.
constexpr std::size_t kLargePage = std::size_t{2} << 20;

std::uint64_t WorkOutDefaultLimit() {
  constexpr std::uint64_t kCeiling = std::uint64_t{4} << 30;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return kCeiling;
  const std::uint64_t half = static_cast<std::uint64_t>(pages) / 2 * static_cast<std::uint64_t>(pageSize);
  return std::min(kCeiling, half);
}
}  // namespace

void FreePixels::operator()(std::uint8_t* p) const noexcept { std::free(p); }

std::uint64_t DefaultPixelMemoryLimit() {
  static const std::uint64_t limit = WorkOutDefaultLimit();  // the machine does not change
  return limit;
}

std::optional<std::uint64_t> PixelMemory(std::uint64_t width, std::uint64_t height, int bitsPerPixel) {
  if (width > (std::uint64_t{1} << 32)) return std::nullopt;
  const std::uint64_t stride = RowStride(width, bitsPerPixel);
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(stride, height, &bytes)) return std::nullopt;
  return bytes;
}

void CheckPixelMemory(std::uint64_t bytes, std::uint64_t limit) {
  if (bytes > limit || bytes > SIZE_MAX) throw EOutOfMemory(msg::kOutOfMemory);
}

PixelBuffer AllocatePixels(std::uint64_t bytes, bool zeroed, std::uint64_t limit) {
  CheckPixelMemory(bytes, limit);
  const std::size_t n = std::max<std::size_t>(static_cast<std::size_t>(bytes), 1);
  void* p = nullptr;
  if (n >= kLargePage) {
    // Every page of an image is touched: read into, marked, written out. Taken 4 KiB at a
    // time, that is one page fault per 4 KiB, which for a large image costs more than
    // reading its file (several times more on a virtual machine); memory aligned to 2 MiB
    // and marked for huge pages takes 512 times fewer. Only a hint: where the system
    // keeps huge pages off, nothing changes.
    if (::posix_memalign(&p, kLargePage, n) != 0) p = nullptr;
#ifdef MADV_HUGEPAGE
    if (p != nullptr) ::madvise(p, n, MADV_HUGEPAGE);
#endif
    if (p != nullptr && zeroed) std::memset(p, 0, n);
  } else {
    p = zeroed ? std::calloc(n, 1) : std::malloc(n);
  }
  if (p == nullptr) throw EOutOfMemory(msg::kOutOfMemory);
  return PixelBuffer(static_cast<std::uint8_t*>(p));
}

}  // namespace tramelka
