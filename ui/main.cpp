// The program's entry point: builds the main window from its stored layout and runs the
// message loop until the window is closed. It reads no command line and always exits 0;
// every failure is shown in the error box and nowhere else.

#include <csignal>

#include "platform/Interrupts.h"
#include "ui/Application.h"
#include "ui/UnitFormMain.h"

namespace {

void Silence(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit then fails the write with an error the user is shown, rather than
  // ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  // An interrupt during a run removes the file being written before the program ends.
  tramelka::InstallInterruptCleanup();
  qInstallMessageHandler(Silence);

  // Qt is given the program's name only, so that no argument changes what it does.
  static char fallbackName[] = "tramelka";
  int qtArgc = 1;
  char* qtArgv[] = {argc > 0 && argv[0] != nullptr ? argv[0] : fallbackName, nullptr};
  tramelka::TApplication app(qtArgc, qtArgv);
  try {
    app.Initialize();
    app.CreateForm(tramelka::FormMain);
    app.Run();
  } catch (...) {
    app.ShowException(std::current_exception());
  }
  return 0;
}
