#pragma once
// Where pixel buffers come from, and how much memory the machine has: the two things the
// bitmap asks of the system.

#include <cstddef>
#include <cstdint>

namespace tramelka {

// A buffer of n bytes (n > 0), cleared or (for data about to be overwritten) not; null
// when the system has no memory for it. Free it with FreePixelMemory.
void* AllocatePixelMemory(std::size_t n, bool zeroed);
void FreePixelMemory(void* p) noexcept;

// Bytes of physical memory; 0 when the system does not say.
std::uint64_t PhysicalMemory();

}  // namespace tramelka
