/*
 * Serves reads from a byte span and collects writes in a vector. Sequential calls advance a
 * cursor; calls that take an offset leave it where it is.
 */
#include "platform/ByteStream.h"

#include <algorithm>
#include <cstring>

namespace tramelka {

std::size_t MemorySource::Read(void* dst, std::size_t n) {
  const std::size_t count = std::min(n, data_.size() - at_);
  if (count != 0) std::memcpy(dst, data_.data() + at_, count);
  at_ += count;
  return count;
}

std::size_t MemorySource::ReadAt(void* dst, std::size_t n, std::uint64_t offset) {
  // Compared in 64 bits before the cast, so the subtraction below cannot wrap.
  if (offset >= data_.size()) return 0;
  const auto from = static_cast<std::size_t>(offset);
  const std::size_t count = std::min(n, data_.size() - from);
  if (count != 0) std::memcpy(dst, data_.data() + from, count);
  return count;
}

void MemorySink::Write(const void* src, std::size_t n) {
  WriteAt(src, n, at_);
  at_ += n;
}

void MemorySink::WriteAt(const void* src, std::size_t n, std::uint64_t offset) {
  const auto at = static_cast<std::size_t>(offset);
  // Four bytes written at offset 10 of an empty sink give 14 bytes, the first ten zero.
  if (bytes_.size() < at + n) bytes_.resize(at + n);
  if (n != 0) std::memcpy(bytes_.data() + at, src, n);
}

}  // namespace tramelka
