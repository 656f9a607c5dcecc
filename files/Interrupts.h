#pragma once
// What an interrupt (Ctrl+C, a terminal hang-up, a polite kill) does while a file is being
// rewritten: the file being written is removed, so that nothing half-made stays beside the
// user's picture, and the program ends with status 128 + the signal's number. The picture
// and its backup stay as the steps done so far left them, each whole.

#include <string>

namespace tramelka {

// Sets up SIGINT, SIGTERM and SIGHUP as above, for the whole process. A front end calls it
// once at start; without it the signals keep their usual effect.
void InstallInterruptCleanup();

// Makes a write past the process's file-size limit (ulimit -f) fail with an error the
// user is told, instead of ending the program with SIGXFSZ halfway through a file.
// A front end calls it once at start.
void PrepareFileWrites();

// Tells whether standard error ends in an unfinished line (a progress display redrawn in
// place); an interrupt then ends that line first, so the shell's prompt starts on its own.
void EndLineOnInterrupt(bool lineOpen);

// While one of these lives, an interrupt removes the named file before the program ends.
// Two at a time at most on Linux: a file's marked image and, where the file system takes
// no second name for a file, the copy of the original being written as its backup. On
// Windows also the named partial files of the files prepared ahead of their turn.
class RemoveOnInterrupt {
 public:
  RemoveOnInterrupt() = default;
  explicit RemoveOnInterrupt(const std::string& path) { Set(path); }
  ~RemoveOnInterrupt() { Clear(); }
  RemoveOnInterrupt(const RemoveOnInterrupt&) = delete;
  RemoveOnInterrupt& operator=(const RemoveOnInterrupt&) = delete;
  void Set(const std::string& path);
  void Clear();

 private:
  int slot_ = -1;
};

// Keeps the interrupt signals off the calling thread for the rest of its life, so that
// they reach a thread that holds them off (InterruptsDeferred) while it replaces a file
// rather than ending the program in the middle of that. For a worker thread that makes
// only files without names, which go with the process.
void KeepInterruptsOffThisThread();

// Holds off the interrupt signals in this thread while it lives, so that a step and the
// bookkeeping for it (a file made and its name noted for removal) happen as one. A thread
// started while one lives starts with the interrupts off (and keeps them so with
// KeepInterruptsOffThisThread).
class InterruptsDeferred {
 public:
  InterruptsDeferred();
  ~InterruptsDeferred();
  InterruptsDeferred(const InterruptsDeferred&) = delete;
  InterruptsDeferred& operator=(const InterruptsDeferred&) = delete;

 private:
  alignas(alignof(long double)) unsigned char saved_[128];  // the thread's mask before (a sigset_t)
};

}  // namespace tramelka
