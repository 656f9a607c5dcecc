// SPDX-License-Identifier: MIT
// The program's entry point: builds the main window from its stored layout and runs the
// message loop until the window is closed. It reads no command line and always exits 0;
// every failure of a run is shown in the error box and nowhere else.

#include <atomic>
#include <csignal>
#include <cstdio>

#include "platform/Interrupts.h"
#include "ui/Application.h"
#include "ui/UnitFormMain.h"

namespace {

std::atomic<bool> started{false};

// Qt's chatter stays out of the user's terminal once the window is up. But a start that
// cannot succeed (no display, no platform plugin) ends in a fatal message and an abort,
// and without that message and the warnings that explain it the program would die
// saying nothing.
void QtMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type != QtFatalMsg && started.load()) return;
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  std::fprintf(stderr, "tramelka: %s\n", text.toLocal8Bit().constData());
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit then fails the write with an error the user is shown, rather than
  // ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  // An interrupt during a run removes the file being written before the program ends.
  tramelka::InstallInterruptCleanup();
  qInstallMessageHandler(QtMessages);

  // Qt is given the program's name only, so that no argument changes what it does.
  static char fallbackName[] = "tramelka";
  int qtArgc = 1;
  char* qtArgv[] = {argc > 0 && argv[0] != nullptr ? argv[0] : fallbackName, nullptr};
  tramelka::TApplication app(qtArgc, qtArgv);
  started = true;
  try {
    app.Initialize();
    app.CreateForm(tramelka::FormMain);
    app.Run();
  } catch (...) {
    app.ShowException(std::current_exception());
  }
  return 0;
}
