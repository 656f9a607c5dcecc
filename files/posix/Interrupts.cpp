#include "files/Interrupts.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace tramelka {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The handler may only read plain memory: each name sits in a fixed buffer and a flag says
// whether it is complete.
constexpr int kSlots = 2;
char pendingName[kSlots][PATH_MAX + 1];
volatile sig_atomic_t pendingSet[kSlots] = {};
bool slotTaken[kSlots] = {};
volatile sig_atomic_t lineOpen = 0;

extern "C" void OnInterrupt(int sig) {
  for (int i = 0; i < kSlots; ++i)
    if (pendingSet[i] != 0) ::unlink(pendingName[i]);
  if (lineOpen != 0) (void)!::write(STDERR_FILENO, "\n", 1);
  ::_exit(128 + sig);
}

sigset_t InterruptSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kSignals) sigaddset(&set, sig);
  return set;
}

}  // namespace

void InstallInterruptCleanup() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_mask = InterruptSet();  // one handler at a time
  for (int sig : kSignals) {
    // A signal ignored when we were started (nohup, a background job) stays ignored.
    struct sigaction before {};
    if (::sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &action, nullptr);
  }
}

void PrepareFileWrites() { ::signal(SIGXFSZ, SIG_IGN); }

void EndLineOnInterrupt(bool open) { lineOpen = open ? 1 : 0; }

void RemoveOnInterrupt::Set(const std::string& path) {
  if (slot_ < 0) {
    for (int i = 0; i < kSlots && slot_ < 0; ++i)
      if (!slotTaken[i]) slotTaken[slot_ = i] = true;
    if (slot_ < 0) return;  // more than the program ever has at once
  }
  pendingSet[slot_] = 0;
  if (path.size() > PATH_MAX) return;  // no file can have such a name anyway
  std::memcpy(pendingName[slot_], path.c_str(), path.size() + 1);
  pendingSet[slot_] = 1;
}

void RemoveOnInterrupt::Clear() {
  if (slot_ < 0) return;
  pendingSet[slot_] = 0;
  slotTaken[slot_] = false;
  slot_ = -1;
}

void KeepInterruptsOffThisThread() {
  const sigset_t set = InterruptSet();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

InterruptsDeferred::InterruptsDeferred() {
  static_assert(sizeof(sigset_t) <= sizeof(saved_));
  const sigset_t set = InterruptSet();
  ::pthread_sigmask(SIG_BLOCK, &set, reinterpret_cast<sigset_t*>(saved_));
}

InterruptsDeferred::~InterruptsDeferred() {
  ::pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(saved_), nullptr);
}

}  // namespace tramelka
