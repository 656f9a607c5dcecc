// SPDX-License-Identifier: MIT
// The program's entry point: reads the files to list (or --help, --version), builds the
// main window from its stored layout and runs the message loop until the window is
// closed. Once the window is up it exits 0; every failure of a run is shown in the error
// box and nowhere else.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "files/Interrupts.h"
#include "ui/qt/Application.h"
#include "ui/qt/CommandLine.h"
#include "ui/qt/UnitFormMain.h"

namespace {

std::atomic<bool> started{false};
// What Qt said before the window could start; it explains a start that fails.
std::string startWarnings;

// The one line said when Qt cannot open the window (in place of Qt's advice to reinstall
// and its abort).
std::string CannotStartLine(const QString& fatal) {
  if (startWarnings.find("could not connect to display") != std::string::npos) {
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty() && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
      return "no display to open the window on (DISPLAY is not set); tramelka-cli works without one";
    }
    return "cannot connect to the display " + (display.isEmpty() ? std::string("(Wayland)") : display.toStdString());
  }
  // A missing or broken platform plugin: what Qt said first about it, or else the first
  // sentence of its fatal message, without the advice to reinstall.
  const std::string first = startWarnings.empty()
                                ? fatal.section(u'\n', 0, 0).section(QStringLiteral(". "), 0, 0).toStdString()
                                : startWarnings.substr(0, startWarnings.find('\n'));
  return "the window cannot start: " + first;
}

// Qt's chatter stays out of the user's terminal. A start that cannot succeed (no display,
// no platform plugin) ends in Qt's fatal message: the program then says why in one line
// and exits 1.
void QtMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (started.load()) return;
  if (type == QtFatalMsg) {
    std::fprintf(stderr, "tramelka: %s\n", CannotStartLine(text).c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
  if (type != QtDebugMsg && type != QtInfoMsg) {
    startWarnings += text.toStdString() + '\n';
  }
}

// --help and --version are the only output on standard output; one that cannot be
// written is a failure.
int Print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fprintf(stderr, "tramelka: write error\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const tramelka::qt::StartRequest request =
      tramelka::qt::ParseCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  switch (request.action) {
    case tramelka::qt::StartRequest::ShowHelp:
      return Print(tramelka::qt::HelpText());
    case tramelka::qt::StartRequest::ShowVersion:
      return Print(tramelka::qt::VersionText());
    case tramelka::qt::StartRequest::UsageError:
      std::fprintf(stderr, "tramelka: %s\nTry 'tramelka --help' for more information.\n", request.error.c_str());
      return 2;
    case tramelka::qt::StartRequest::OpenWindow:
      break;
  }

  // A file-size limit then fails the write with an error the user is shown, rather than
  // ending the program.
  tramelka::PrepareFileWrites();
  // An interrupt during a run removes the file being written before the program ends.
  tramelka::InstallInterruptCleanup();
  qInstallMessageHandler(QtMessages);

  // Qt is given the program's name only, so that no argument changes what it does.
  static char fallbackName[] = "tramelka";
  int qtArgc = 1;
  char* qtArgv[] = {argc > 0 && argv[0] != nullptr ? argv[0] : fallbackName, nullptr};
  tramelka::qt::TApplication app(qtArgc, qtArgv);
  started = true;
  startWarnings.clear();
  try {
    app.Initialize();
    app.CreateForm(tramelka::qt::FormMain);
    tramelka::qt::FormMain->ListFiles(request.files);
    app.Run();
  } catch (...) {
    app.ShowException(std::current_exception());
  }
  return 0;
}
