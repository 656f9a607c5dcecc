// Interrupts on Windows: Ctrl+C, Ctrl+Break, closing the console window, logging off and
// shutting down reach a console program as control events, on a thread of their own. The
// handler removes the noted file and ends the process with the status the Linux build
// gives for the matching signal: 130 (SIGINT) for Ctrl+C and Ctrl+Break, 129 (SIGHUP) for
// a closed console, 143 (SIGTERM) for a log-off or shutdown.

#include <windows.h>

#include <cerrno>
#include <string>

#include "files/Interrupts.h"
#include "files/win/WidePath.h"

namespace tramelka {

namespace {

constexpr UINT kHangUp = 128 + 1, kInterrupt = 128 + 2, kTerminate = 128 + 15;

// Held by InterruptsDeferred and by the note's changes; the handler takes it before it
// acts, so it waits for a step and its bookkeeping to finish together.
struct Lock {
  CRITICAL_SECTION section;
  Lock() { ::InitializeCriticalSection(&section); }
};
CRITICAL_SECTION& Section() {
  static Lock lock;
  return lock.section;
}

// The pipelined batch holds a named partial file for each file prepared ahead (16 at
// most), one in its turn and a copy of an original.
constexpr int kSlots = 40;
std::wstring gPending[kSlots];  // the files to remove; empty for none
bool gSlotTaken[kSlots] = {};
volatile LONG gLineOpen = 0;

BOOL WINAPI OnControl(DWORD event) {
  UINT status = 0;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      status = kInterrupt;
      break;
    case CTRL_CLOSE_EVENT:
      status = kHangUp;
      break;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      status = kTerminate;
      break;
    default:
      return FALSE;
  }
  ::EnterCriticalSection(&Section());
  // The partial file is open in this process, shared for deletion: it goes when the
  // process ends, which closes it.
  for (const std::wstring& pending : gPending)
    if (!pending.empty()) ::DeleteFileW(pending.c_str());
  if (gLineOpen != 0) {
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), "\n", 1, &written, nullptr);
  }
  ::ExitProcess(status);
}

}  // namespace

void InstallInterruptCleanup() {
  Section();
  ::SetConsoleCtrlHandler(OnControl, TRUE);
}

// A file that grows past a limit fails its write on Windows; there is no signal to set.
void PrepareFileWrites() {}

void EndLineOnInterrupt(bool open) { ::InterlockedExchange(&gLineOpen, open ? 1 : 0); }

void RemoveOnInterrupt::Set(const std::string& path) {
  // A name that is no UTF-8 names no file of ours (the file calls refuse it): it stays
  // empty, and nothing is removed for it. errno is the caller's.
  std::wstring w;
  const int saved = errno;
  WidePath(path, w);
  errno = saved;
  ::EnterCriticalSection(&Section());
  if (slot_ < 0)
    for (int i = 0; i < kSlots && slot_ < 0; ++i)
      if (!gSlotTaken[i]) gSlotTaken[slot_ = i] = true;
  if (slot_ >= 0) gPending[slot_].swap(w);
  ::LeaveCriticalSection(&Section());
}

void RemoveOnInterrupt::Clear() {
  ::EnterCriticalSection(&Section());
  if (slot_ >= 0) {
    gPending[slot_].clear();
    gSlotTaken[slot_] = false;
    slot_ = -1;
  }
  ::LeaveCriticalSection(&Section());
}

// The control handler runs on a thread of its own and waits for InterruptsDeferred of any
// thread: nothing to do.
void KeepInterruptsOffThisThread() {}

InterruptsDeferred::InterruptsDeferred() : saved_{} { ::EnterCriticalSection(&Section()); }

InterruptsDeferred::~InterruptsDeferred() { ::LeaveCriticalSection(&Section()); }

}  // namespace tramelka
