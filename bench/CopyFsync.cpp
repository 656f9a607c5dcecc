// tramelka_copy_fsync FILE...: the floor for marking many files in one process. Each file
// is read whole into memory, written to FILE.copy beside it and fsynced, one after the
// other, as tramelka-cli does with the marked image (minus the grid, the backup link, the
// rename and the folder fsync).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

bool ReadAll(int fd, std::uint8_t* to, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::read(fd, to + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const std::uint8_t* from, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t put = ::write(fd, from + done, n - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

bool CopyOne(const std::string& path) {
  const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    ::close(in);
    return false;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  const bool read = ReadAll(in, buffer.get(), size);
  ::close(in);
  if (!read) return false;

  const std::string copy = path + ".copy";
  const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return false;
  const bool ok = WriteAll(out, buffer.get(), size) && ::fsync(out) == 0;
  return ::close(out) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "Usage: %s FILE...\n", argv[0]);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    if (!CopyOne(argv[i])) {
      std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[i], std::strerror(errno));
      return 1;
    }
  }
  return 0;
}
