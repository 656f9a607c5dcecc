/*
 * Forwards calls to a wrapped file system while holding one mutex, so that two threads never run
 * inside it together through this object. Fsync first passes a gate with a mutex and a counter of
 * its own, which can hold early flushes back until others have arrived. Because the gate does not
 * use the main mutex, other calls go on while a flush waits there.
 */
#pragma once
// Another FileSystem taken one call at a time, for a test file system that two threads
// use at once (the pipelined batch): each call runs whole under one mutex, errno with it.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "files/FileSystem.h"

namespace tramelka::test {

class SerializedFileSystem final : public FileSystem {
 public:
  // Keeps a reference and does not own the file system, which must outlive this object.
  explicit SerializedFileSystem(FileSystem& inner) : inner_(inner) {}

// Params and Args are passed in their own parentheses so that the commas inside them do not split
// the macro's arguments. The lock lasts until the forwarded call has returned.
#define TRAMELKA_SERIALIZED(Result, Name, Params, Args) \
  Result Name Params override {                         \
    const std::lock_guard lock(mutex_);                 \
    return inner_.Name Args;                            \
  }
  TRAMELKA_SERIALIZED(int, OpenRead, (const std::string& p), (p))
  TRAMELKA_SERIALIZED(int, CreateExclusive, (const std::string& p, std::uint32_t m), (p, m))
  TRAMELKA_SERIALIZED(int, CreateUnnamed, (const std::string& d, std::uint32_t m), (d, m))
  TRAMELKA_SERIALIZED(int, LinkUnnamed, (int fd, const std::string& to), (fd, to))
  TRAMELKA_SERIALIZED(long, Read, (int fd, void* dst, std::size_t n), (fd, dst, n))
  TRAMELKA_SERIALIZED(long, Write, (int fd, const void* src, std::size_t n), (fd, src, n))
  TRAMELKA_SERIALIZED(long, PRead, (int fd, void* dst, std::size_t n, std::uint64_t at), (fd, dst, n, at))
  TRAMELKA_SERIALIZED(long, PWrite, (int fd, const void* src, std::size_t n, std::uint64_t at), (fd, src, n, at))
  TRAMELKA_SERIALIZED(int, StartWriteback, (int fd, std::uint64_t at, std::uint64_t n), (fd, at, n))
  TRAMELKA_SERIALIZED(int, Fchmod, (int fd, std::uint32_t m), (fd, m))
  TRAMELKA_SERIALIZED(int, Fchown, (int fd, std::uint32_t o, std::uint32_t g), (fd, o, g))
  TRAMELKA_SERIALIZED(int, Close, (int fd), (fd))
  TRAMELKA_SERIALIZED(int, Fstat, (int fd, FileIdentity& out), (fd, out))
  TRAMELKA_SERIALIZED(int, Lstat, (const std::string& p, FileIdentity& out), (p, out))
  TRAMELKA_SERIALIZED(int, Unlink, (const std::string& p), (p))
  TRAMELKA_SERIALIZED(int, Link, (const std::string& a, const std::string& b), (a, b))
  TRAMELKA_SERIALIZED(int, RenameNoReplace, (const std::string& a, const std::string& b), (a, b))
  TRAMELKA_SERIALIZED(int, Rename, (const std::string& a, const std::string& b), (a, b))
  TRAMELKA_SERIALIZED(int, FsyncDirectory, (const std::string& d), (d))
  TRAMELKA_SERIALIZED(int, LockDirectory, (const std::string& d), (d))
  TRAMELKA_SERIALIZED(int, RealPath, (const std::string& p, std::string& out), (p, out))
  TRAMELKA_SERIALIZED(int, ListDirectory, (const std::string& d, std::vector<std::string>& out), (d, out))
  TRAMELKA_SERIALIZED(int, ListAttributes, (int fd, std::vector<std::string>& out), (fd, out))
  TRAMELKA_SERIALIZED(int, GetAttribute, (int fd, const std::string& n, std::string& v), (fd, n, v))
  TRAMELKA_SERIALIZED(int, SetAttribute, (int fd, const std::string& n, const std::string& v), (fd, n, v))
  TRAMELKA_SERIALIZED(int, RemoveAttribute, (int fd, const std::string& n), (fd, n))
  TRAMELKA_SERIALIZED(int, RenameExchange, (const std::string& a, const std::string& b), (a, b))
#undef TRAMELKA_SERIALIZED

  // Fsync waits, `gatherFor` at most, until this many Fsync calls have come, so that
  // flushes that may go together in a run do in a test.
  std::size_t gatherFsyncs = 0;
  // The limit keeps a lone flush from hanging: with gatherFsyncs at 2 and one call, it goes on
  // after about 50 ms.
  std::chrono::milliseconds gatherFor{50};
  int Fsync(int fd) override {
    {
      std::unique_lock gate(gateMutex_);
      // The count never goes down, so the gate opens once. With gatherFsyncs at 2, the first call
      // waits, the second wakes it, and a third passes at once; at 0 no call waits.
      ++fsyncs_;
      gathered_.notify_all();
      // Waiting releases gateMutex_, which lets the next Fsync in to be counted. A timeout is no
      // error: the flush simply goes on.
      gathered_.wait_for(gate, gatherFor, [&] { return fsyncs_ >= gatherFsyncs; });
    }
    // Taken after the gate is released; held during the wait, it would stop the writes that lead
    // up to the other flushes.
    const std::lock_guard lock(mutex_);
    return inner_.Fsync(fd);
  }

 private:
  FileSystem& inner_;
  std::mutex mutex_;
  std::mutex gateMutex_;
  std::condition_variable gathered_;
  // Guarded by gateMutex_, not by mutex_.
  std::size_t fsyncs_ = 0;
};

}  // namespace tramelka::test
