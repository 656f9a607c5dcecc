#pragma once
// What the window program makes of its command line: files to list when the window opens
// (as a file manager's "Open with" passes them), or a request for help or the version.

#include <string>
#include <vector>

namespace tramelka::qt {

struct StartRequest {
  enum Action { OpenWindow, ShowHelp, ShowVersion, UsageError };
  Action action = OpenWindow;
  // For OpenWindow: the files, in the order given, each as a full path in the bytes given
  // (a relative one is taken from the current folder; nothing is resolved or tested for
  // existence).
  std::vector<std::string> files;
  // For UsageError: what was wrong, in one line.
  std::string error;
};

// `args` are the arguments after the program's name. "--" ends the options, so that a
// file whose name starts with "-" can be named.
StartRequest ParseCommandLine(const std::vector<std::string>& args);

// The texts printed for --help and --version.
std::string HelpText();
std::string VersionText();

}  // namespace tramelka::qt
