/*
 * Wraps the POSIX file calls one to one, so that callers work through a FileSystem object rather
 * than the system directly. Failures come back as a negative result with the reason in errno,
 * which callers must read before another call changes it. Nothing here throws or retries, and a
 * descriptor returned by an open belongs to the caller.
 */
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace tramelka {

namespace {
void Fill(const struct stat& st, FileIdentity& out) {
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  out.size = static_cast<std::uint64_t>(st.st_size);
  // Whole nanoseconds in one integer: 2 s and 5 ns become 2000000005, so times compare exactly.
  out.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  out.mode = static_cast<std::uint32_t>(st.st_mode);
  out.owner = static_cast<std::uint32_t>(st.st_uid);
  out.group = static_cast<std::uint32_t>(st.st_gid);
}
}  // namespace

bool FileIdentity::IsRegular() const { return S_ISREG(mode); }
bool FileIdentity::IsDirectory() const { return S_ISDIR(mode); }

FileSystem& FileSystem::Default() {
  static FileSystem fs;
  return fs;
}

int FileSystem::OpenRead(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

int FileSystem::CreateExclusive(const std::string& path, std::uint32_t permissions) {
  // O_EXCL makes an existing name fail with EEXIST, even a dangling symbolic link, so no other
  // file is opened by mistake. The umask still trims the permissions.
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(permissions));
}

int FileSystem::CreateTruncate(const std::string& path) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

// Read and Write may transfer fewer bytes than asked, so the caller has to loop.
long FileSystem::Read(int fd, void* dst, std::size_t n) { return ::read(fd, dst, n); }
long FileSystem::Write(int fd, const void* src, std::size_t n) { return ::write(fd, src, n); }
int FileSystem::Fsync(int fd) { return ::fsync(fd); }
int FileSystem::Fchown(int fd, std::uint32_t owner, std::uint32_t group) {
  return ::fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(group));
}
int FileSystem::Fchmod(int fd, std::uint32_t permissions) {
  return ::fchmod(fd, static_cast<mode_t>(permissions));
}
int FileSystem::Close(int fd) { return ::close(fd); }

int FileSystem::Fstat(int fd, FileIdentity& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  Fill(st, out);
  return 0;
}

int FileSystem::Stat(const std::string& path, FileIdentity& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  Fill(st, out);
  return 0;
}

// Describes a symbolic link itself, where Stat follows it to its target.
int FileSystem::Lstat(const std::string& path, FileIdentity& out) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return -1;
  Fill(st, out);
  return 0;
}

int FileSystem::Unlink(const std::string& path) { return ::unlink(path.c_str()); }
int FileSystem::Link(const std::string& from, const std::string& to) {
  return ::link(from.c_str(), to.c_str());
}
int FileSystem::RenameNoReplace(const std::string& from, const std::string& to) {
  // Fails with EEXIST when the target exists, in one atomic step; a separate check first would
  // leave a gap for another process to create it.
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}
int FileSystem::Rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str());
}

// Syncing a file does not make its directory entry durable; after a rename the folder needs its
// own fsync for the new name to survive a power cut.
int FileSystem::FsyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int rc = ::fsync(fd);
  // close may overwrite errno, so the value fsync left is put back for the caller.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return rc;
}

}  // namespace tramelka
