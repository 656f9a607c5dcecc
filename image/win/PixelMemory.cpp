// Pixel memory on Windows: the C heap. Large pages there need a privilege that an
// ordinary user does not hold, so there is nothing to align for.

#include <windows.h>

#include <cstdlib>

#include "image/PixelMemory.h"

namespace tramelka {

void* AllocatePixelMemory(std::size_t n, bool zeroed) { return zeroed ? std::calloc(n, 1) : std::malloc(n); }

void FreePixelMemory(void* p) noexcept { std::free(p); }

std::uint64_t PhysicalMemory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status)) return 0;
  return status.ullTotalPhys;
}

}  // namespace tramelka
