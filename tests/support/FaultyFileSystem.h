#pragma once
// A file system that fails one chosen call, for tests of what a job leaves behind when
// the disk fills, a folder takes no new file or a file changes under it.

#include <cerrno>
#include <functional>
#include <string>

#include "files/FileSystem.h"

namespace tramelka::test {

enum class FsCall {
  None, OpenRead, CreateExclusive, CreateUnnamed, LinkUnnamed, Write, Fsync, Close, Unlink, Link,
  RenameNoReplace, Rename, FsyncDirectory, LockDirectory, SetAttribute, RenameExchange
};

class FaultyFileSystem : public FileSystem {
 public:
  FsCall failOn = FsCall::None;
  int error = EIO;
  int failAfter = 0;  // let this many matching calls succeed first
  int failTimes = 1;  // then fail this many (a negative number: every one)
  // Runs just before the named call, to change the world under the job.
  FsCall hookOn = FsCall::None;
  std::function<void()> hook;

  int OpenRead(const std::string& p) override { return Gate(FsCall::OpenRead) ? FileSystem::OpenRead(p) : -1; }
  int CreateExclusive(const std::string& p, std::uint32_t m) override {
    return Gate(FsCall::CreateExclusive) ? FileSystem::CreateExclusive(p, m) : -1;
  }
  int CreateUnnamed(const std::string& d, std::uint32_t m) override {
    return Gate(FsCall::CreateUnnamed) ? FileSystem::CreateUnnamed(d, m) : -1;
  }
  int LinkUnnamed(int fd, const std::string& to) override {
    return Gate(FsCall::LinkUnnamed) ? FileSystem::LinkUnnamed(fd, to) : -1;
  }
  int Close(int fd) override {
    // A failed close(2) still frees the descriptor.
    if (Gate(FsCall::Close)) return FileSystem::Close(fd);
    const int saved = errno;
    FileSystem::Close(fd);
    errno = saved;
    return -1;
  }
  int LockDirectory(const std::string& d) override {
    return Gate(FsCall::LockDirectory) ? FileSystem::LockDirectory(d) : -1;
  }
  // Only attributes whose name starts with attributePrefix fail.
  std::string attributePrefix;
  int SetAttribute(int fd, const std::string& n, const std::string& v) override {
    if (n.rfind(attributePrefix, 0) != 0) return FileSystem::SetAttribute(fd, n, v);
    return Gate(FsCall::SetAttribute) ? FileSystem::SetAttribute(fd, n, v) : -1;
  }
  long Write(int fd, const void* s, std::size_t n) override {
    return Gate(FsCall::Write) ? FileSystem::Write(fd, s, n) : -1;
  }
  // A positioned write is a write: a full disk fails both.
  long PWrite(int fd, const void* s, std::size_t n, std::uint64_t at) override {
    return Gate(FsCall::Write) ? FileSystem::PWrite(fd, s, n, at) : -1;
  }
  int Fsync(int fd) override { return Gate(FsCall::Fsync) ? FileSystem::Fsync(fd) : -1; }
  int Unlink(const std::string& p) override { return Gate(FsCall::Unlink) ? FileSystem::Unlink(p) : -1; }
  int Link(const std::string& a, const std::string& b) override {
    return Gate(FsCall::Link) ? FileSystem::Link(a, b) : -1;
  }
  int RenameNoReplace(const std::string& a, const std::string& b) override {
    return Gate(FsCall::RenameNoReplace) ? FileSystem::RenameNoReplace(a, b) : -1;
  }
  int Rename(const std::string& a, const std::string& b) override {
    return Gate(FsCall::Rename) ? FileSystem::Rename(a, b) : -1;
  }
  int FsyncDirectory(const std::string& d) override {
    return Gate(FsCall::FsyncDirectory) ? FileSystem::FsyncDirectory(d) : -1;
  }
  int RenameExchange(const std::string& a, const std::string& b) override {
    return Gate(FsCall::RenameExchange) ? FileSystem::RenameExchange(a, b) : -1;
  }

 private:
  bool Gate(FsCall call) {
    if (call == hookOn && hook) {
      auto h = std::move(hook);
      hook = nullptr;
      h();
    }
    if (call != failOn) return true;
    if (failAfter > 0) {
      --failAfter;
      return true;
    }
    if (failTimes == 0) return true;
    if (failTimes > 0) --failTimes;
    errno = error;
    return false;
  }
};

}  // namespace tramelka::test
