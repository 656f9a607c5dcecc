/*
 * Turns the arguments into a StartRequest with getopt_long, and holds the texts for help and
 * version. The first option met, known or not, settles the request and ends the parse; files are
 * collected only once no option is left. getopt's state is global, so two parses must not overlap.
 */
#include "ui/qt/CommandLine.h"

#include <getopt.h>

#include <filesystem>
#include <system_error>

namespace tramelka::qt {

StartRequest ParseCommandLine(const std::vector<std::string>& args) {
  // getopt_long takes writable strings and may reorder the pointers, so it works on a copy; own
  // must stay unchanged while argv points into it.
  std::vector<std::string> own(args);
  static char programName[] = "tramelka";
  std::vector<char*> argv{programName};
  for (std::string& a : own) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size() - 1);
  static const option kLongOptions[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  StartRequest request;
  // 0 starts getopt_long afresh, whatever an earlier parse left behind.
  optind = 0;
  // Keeps getopt_long from printing its own message; the error goes into the request instead.
  opterr = 0;
  for (int c; (c = ::getopt_long(argc, argv.data(), "hV", kLongOptions, nullptr)) != -1;) {
    if (c == 'h') {
      request.action = StartRequest::ShowHelp;
      return request;
    }
    if (c == 'V') {
      request.action = StartRequest::ShowVersion;
      return request;
    }
    request.action = StartRequest::UsageError;
    request.error = "unrecognized option '" + std::string(argv[static_cast<std::size_t>(optind - 1)]) + "'";
    return request;
  }
  // The current folder in its own bytes: its name, like a file's, need not be valid text.
  std::string here;
  // By default getopt_long has moved the file names behind the options, so "a.bmp -- -b.bmp"
  // leaves a.bmp and -b.bmp here.
  for (int i = optind; i < argc; ++i) {
    const std::string file = argv[static_cast<std::size_t>(i)];
    if (file.starts_with('/')) {
      request.files.push_back(file);
      continue;
    }
    // Looked up at the first relative name only; the slash at its end keeps it from being empty
    // again.
    if (here.empty()) {
      std::error_code error;
      here = std::filesystem::current_path(error).native();
      // The root folder already ends in a slash: there a.bmp becomes /a.bmp, not //a.bmp.
      if (!here.ends_with('/')) {
        here += '/';
      }
    }
    request.files.push_back(here + file);
  }
  return request;
}

std::string HelpText() {
  return "Usage: tramelka [FILE]...\n"
         "Opens the window that marks an 8-pixel grid on BMP files, with each FILE listed.\n"
         "Each original is kept beside it under the backup name (photo.bmp -> photo.bak);\n"
         "the marked image takes its place.\n"
         "\n"
         "  -h, --help     show this help and exit\n"
         "  -V, --version  show the version and the licence, and exit\n"
         "\n"
         "The window needs a display; tramelka-cli marks files without one.\n"
         "Exit status: 0 once the window is closed (a file that fails is shown in the\n"
         "window), 1 when the window cannot open, 2 usage error.\n";
}

std::string VersionText() {
  return "tramelka " TRAMELKA_VERSION "\n"
         "Copyright (C) 2026 The Tramelka authors\n"
         "License MIT <https://spdx.org/licenses/MIT.html>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

}  // namespace tramelka::qt
