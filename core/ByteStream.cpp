/*
 * Serves reads and writes from memory, or reads a positioned source through a small window.
 * Sequential calls advance a stored position that calls with an offset leave alone. Reads come up
 * short at the end of the data, where the sink grows instead.
 */
#include "core/ByteStream.h"

#include <algorithm>
#include <cstring>

namespace tramelka {

std::size_t MemorySource::Read(void* dst, std::size_t n) {
  const std::size_t count = std::min(n, data_.size() - at_);
  if (count != 0) std::memcpy(dst, data_.data() + at_, count);
  at_ += count;
  return count;
}

std::size_t SourceFrom::Read(void* dst, std::size_t n) {
  auto* p = static_cast<std::uint8_t*>(dst);
  std::size_t done = 0;
  // With bytes 0 to 4095 held, at_ 4090 and n 10, six bytes come from the window, then the refill
  // at 4096 gives the other four.
  if (at_ >= aheadAt_ && at_ < aheadAt_ + aheadSize_) {
    const auto from = static_cast<std::size_t>(at_ - aheadAt_);
    done = std::min(n, aheadSize_ - from);
    std::memcpy(p, ahead_ + from, done);
    at_ += done;
  }
  if (done == n) return done;
  if (n - done >= kLookAhead) {
    const std::size_t got = source_.ReadAt(p + done, n - done, at_);
    at_ += got;
    return done + got;
  }
  aheadAt_ = at_;
  aheadSize_ = source_.ReadAt(ahead_, kLookAhead, at_);
  const std::size_t more = std::min(n - done, aheadSize_);
  std::memcpy(p + done, ahead_, more);
  at_ += more;
  return done + more;
}

std::size_t MemorySource::ReadAt(void* dst, std::size_t n, std::uint64_t offset) {
  // Must come before the subtraction below, which would wrap for an offset past the end.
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
  if (bytes_.size() < at + n) bytes_.resize(at + n);
  if (n != 0) std::memcpy(bytes_.data() + at, src, n);
}

}  // namespace tramelka
