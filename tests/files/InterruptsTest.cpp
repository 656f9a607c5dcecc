// Built for Linux only: fork and POSIX signals; the Windows build handles console
// control events instead.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "files/Interrupts.h"
#include "support/Scratch.h"

namespace tramelka {
namespace {

namespace fs = std::filesystem;
using test::WriteAll;

// An interrupt removes the named partial file and ends the process with 128 + the signal;
// an unfinished progress line on standard error is ended first, and only then.
TEST(cleanup, removes_the_noted_file_and_ends_with_128_plus_the_signal) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (const bool lineOpen : {false, true}) {
      const fs::path file = fs::temp_directory_path() / ("tramelka-interrupt-" + std::to_string(::getpid()));
      WriteAll(file, {'p'});
      int err[2];
      ASSERT_EQ(::pipe(err), 0);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::dup2(err[1], STDERR_FILENO);
        InstallInterruptCleanup();
        EndLineOnInterrupt(lineOpen);
        RemoveOnInterrupt pending(file.string());
        ::raise(sig);
        ::_exit(0);  // not reached
      }
      ::close(err[1]);
      std::string said;
      char c;
      while (::read(err[0], &c, 1) == 1) said += c;
      ::close(err[0]);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig) << "signal " << sig << ", status " << status;
      EXPECT_FALSE(fs::exists(file)) << "signal " << sig;
      EXPECT_EQ(said, lineOpen ? "\n" : "") << "signal " << sig;
      fs::remove(file);
    }
  }
}

}  // namespace
}  // namespace tramelka
