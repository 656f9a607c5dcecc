// The descriptor helpers over a FileSystem, the same on every system.

#include <algorithm>
#include <cerrno>

#include "core/Exceptions.h"
#include "files/FileSystem.h"

namespace tramelka {

int OpenRegularFile(FileSystem& fs, const std::string& path, FileIdentity& id) {
  const int fd = fs.OpenRead(path);
  if (fd < 0) return -1;
  if (fs.Fstat(fd, id) != 0 || !id.IsRegular()) {
    fs.Close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

namespace {
// Reads until n bytes or the end of the data; `read(at, count)` reads at offset `at` of
// the request and answers like read(2).
template <typename ReadCall>
std::size_t ReadFully(void* dst, std::size_t n, ReadCall read) {
  auto* p = static_cast<std::uint8_t*>(dst);
  std::size_t done = 0;
  while (done < n) {
    const long got = read(p + done, done);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw EReadError(msg::kReadError);
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}
}  // namespace

std::size_t FdSource::Read(void* dst, std::size_t n) {
  return ReadFully(dst, n, [&](std::uint8_t* to, std::size_t done) { return fs_.Read(fd_, to, n - done); });
}

std::size_t FdSource::ReadAt(void* dst, std::size_t n, std::uint64_t offset) {
  return ReadFully(dst, n,
                   [&](std::uint8_t* to, std::size_t done) { return fs_.PRead(fd_, to, n - done, offset + done); });
}

namespace {
// At most 1 MiB a call. One write(2) of a whole large image from huge-page memory was
// now and then ten times slower than the same bytes in 1 MiB calls (300 ms against 22 ms
// for 144 MB, measured here with 2 MiB calls and up); 1 MiB calls were never slow.
constexpr std::size_t kMaxWrite = std::size_t{1} << 20;
}  // namespace

// Writes all n bytes in calls of at most kMaxWrite; `write(from, done, count)` writes
// `count` bytes at offset `done` of the request and answers like write(2). A short or
// failed write raises EWriteError.
template <typename WriteCall>
void FdSink::WriteFully(const void* src, std::size_t n, WriteCall write) {
  const auto* p = static_cast<const std::uint8_t*>(src);
  std::size_t done = 0;
  while (done < n) {
    const long put = write(p + done, done, std::min(n - done, kMaxWrite));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw EWriteError(msg::kWriteError);
    done += static_cast<std::size_t>(put);
    written_ += static_cast<std::uint64_t>(put);
    if (progress_) progress_(written_);
  }
}

void FdSink::WriteAt(const void* src, std::size_t n, std::uint64_t offset) {
  WriteFully(src, n, [&](const std::uint8_t* from, std::size_t done, std::size_t count) {
    return fs_.PWrite(fd_, from, count, offset + done);
  });
  // A hint only: a failure here shows at the flush, if it matters at all. Not for the
  // first MiBs: a small file is flushed at once anyway, and the hint costs a call
  // (about 0.1 ms) that buys nothing there.
  constexpr std::uint64_t kWritebackFrom = std::uint64_t{4} << 20;
  if (writeback_ && written_ >= kWritebackFrom) fs_.StartWriteback(fd_, offset, n);
}

void FdSink::Write(const void* src, std::size_t n) {
  WriteFully(src, n, [&](const std::uint8_t* from, std::size_t, std::size_t count) {
    return fs_.Write(fd_, from, count);
  });
}

int FileHandle::Close() {
  if (fd_ < 0) return 0;
  const int rc = fs_.Close(fd_);
  fd_ = -1;
  return rc;
}

}  // namespace tramelka
