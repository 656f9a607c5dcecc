#pragma once
// Runs a program to its end with its standard output and error caught in files of a
// folder (so neither is a terminal), and gives back its exit status and both texts.

#include <filesystem>
#include <string>
#include <vector>

namespace tramelka::test {

struct ProgramResult {
  int status = -1;  // the exit code; -1 when it could not start or did not exit
  std::string out, err;
};

// args[0] is the program; each argument reaches it as it is, UTF-8. `stdoutTo` names another
// file for standard output (such as /dev/full); `out` is then left empty.
ProgramResult RunProgram(const std::vector<std::string>& args, const std::filesystem::path& ioDir,
                         const std::string& stdoutTo = "");

}  // namespace tramelka::test
