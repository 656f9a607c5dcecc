#pragma once
// Where the BMP codec reads from and writes to: a file descriptor in the program, memory in
// the fuzzer and in tests. The codec never touches a file itself.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tramelka {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to n bytes into dst; returns fewer only at the end of the data.
  // An I/O fault raises EReadError.
  virtual std::size_t Read(void* dst, std::size_t n) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all n bytes or raises EWriteError.
  virtual void Write(const void* src, std::size_t n) = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> data) : data_(data) {}
  std::size_t Read(void* dst, std::size_t n) override;

 private:
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

class MemorySink final : public ByteSink {
 public:
  void Write(const void* src, std::size_t n) override;
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace tramelka
