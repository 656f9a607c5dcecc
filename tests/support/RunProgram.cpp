/*
 * Spawns the program with descriptors 1 and 2 opened on files, waits for it to end, then reads the
 * files back. Files rather than pipes mean a child that writes a lot cannot block on a reader.
 */
#include "support/RunProgram.h"
#include "support/Scratch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>


extern char** environ;

namespace tramelka::test {


ProgramResult RunProgram(const std::vector<std::string>& args, const std::filesystem::path& ioDir,
                         const std::string& stdoutTo) {
  // posix_spawn takes mutable, null-terminated pointers; `copy` owns the characters and must
  // outlive the call.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out = stdoutTo.empty() ? (ioDir / "stdout.txt").string() : stdoutTo;
  const std::string err = (ioDir / "stderr.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  ProgramResult r;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // After a failed spawn `pid` names no child to wait for.
  if (spawned != 0) return r;
  int ws = 0;
  waitpid(pid, &ws, 0);
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  if (stdoutTo.empty()) r.out = ReadText(out);
  r.err = ReadText(err);
  return r;
}

}  // namespace tramelka::test
