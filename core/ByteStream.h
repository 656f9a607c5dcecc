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

// A source that can also be read at any offset, which leaves the position of Read alone:
// the rows of a bottom-up file can then be taken top row first without holding the file.
class PositionedSource : public ByteSource {
 public:
  // Reads up to n bytes from `offset` into dst; fewer only where the data ends.
  virtual std::size_t ReadAt(void* dst, std::size_t n, std::uint64_t offset) = 0;
};

// A sink that can also be written at any offset, which leaves the position of Write alone.
class PositionedSink : public ByteSink {
 public:
  // Writes all n bytes at `offset` or raises EWriteError.
  virtual void WriteAt(const void* src, std::size_t n, std::uint64_t offset) = 0;
};

// Reads a positioned source front to back from a given offset, through ReadAt only. Small
// reads (a header's fields) are served from one look-ahead of 4 KiB, so that the headers
// of a file take one call; large ones go straight through.
class SourceFrom final : public ByteSource {
 public:
  SourceFrom(PositionedSource& source, std::uint64_t offset) : source_(source), at_(offset) {}
  std::size_t Read(void* dst, std::size_t n) override;

 private:
  static constexpr std::size_t kLookAhead = 4096;
  PositionedSource& source_;
  std::uint64_t at_;  // of the next byte to give
  std::uint8_t ahead_[kLookAhead];
  std::uint64_t aheadAt_ = 0;  // offset of ahead_[0]
  std::size_t aheadSize_ = 0;
};

class MemorySource final : public PositionedSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> data) : data_(data) {}
  std::size_t Read(void* dst, std::size_t n) override;
  std::size_t ReadAt(void* dst, std::size_t n, std::uint64_t offset) override;

 private:
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

class MemorySink final : public PositionedSink {
 public:
  void Write(const void* src, std::size_t n) override;
  // Bytes between the end and `offset` read as zero, as in a file.
  void WriteAt(const void* src, std::size_t n, std::uint64_t offset) override;
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  // Empty again, keeping the memory, for one file after another.
  void Clear() {
    bytes_.clear();
    at_ = 0;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

}  // namespace tramelka
