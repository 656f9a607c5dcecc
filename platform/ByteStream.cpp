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

void MemorySink::Write(const void* src, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(src);
  bytes_.insert(bytes_.end(), p, p + n);
}

}  // namespace tramelka
