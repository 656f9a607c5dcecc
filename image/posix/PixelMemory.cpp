// Pixel memory on POSIX systems: large buffers aligned and marked for huge pages.

#include "image/PixelMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tramelka {

namespace {
// Pixel buffers of at least this many bytes start on a 2 MiB boundary, where a huge page can.
constexpr std::size_t kLargePage = std::size_t{2} << 20;
}  // namespace

void* AllocatePixelMemory(std::size_t n, bool zeroed) {
  if (n < kLargePage) return zeroed ? std::calloc(n, 1) : std::malloc(n);
  // Every page of an image is touched: read into, marked, written out. Taken 4 KiB at a
  // time, that is one page fault per 4 KiB, which for a large image costs more than
  // reading its file (several times more on a virtual machine); memory aligned to 2 MiB
  // and marked for huge pages takes 512 times fewer. Only a hint: where the system
  // keeps huge pages off, nothing changes.
  void* p = nullptr;
  if (::posix_memalign(&p, kLargePage, n) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
  ::madvise(p, n, MADV_HUGEPAGE);
#endif
  if (zeroed) std::memset(p, 0, n);
  return p;
}

void FreePixelMemory(void* p) noexcept { std::free(p); }

std::uint64_t PhysicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

}  // namespace tramelka
