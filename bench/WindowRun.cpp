// tramelka_window_bench FILE...: the window's run, timed. The main window is made from its
// stored layout and shown, the files go into its list, and Execute is clicked as a user
// would click it; the seconds from the click to the end of the run are printed. Qt's
// start-up is not counted: the figure is the run itself, with the per-row progress bar
// and event processing the window does. Run it with QT_QPA_PLATFORM=offscreen.
//
// Exit status: 0 when every file got its backup, 1 otherwise.

#include <sys/stat.h>

#include <QFile>
#include <chrono>
#include <cstdio>
#include <string>

#include "job/BackupName.h"
#include "ui/qt/Application.h"
#include "ui/qt/UnitFormMain.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "Usage: QT_QPA_PLATFORM=offscreen %s FILE...\n", argv[0]);
    return 2;
  }
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  tramelka::qt::TApplication app(qtArgc, qtArgv);
  app.Initialize();
  app.CreateForm(tramelka::qt::FormMain);
  tramelka::qt::TFormMain& form = *tramelka::qt::FormMain;
  form.show();
  for (int i = 1; i < argc; ++i) form.ListBox->Append(std::string(argv[i]));
  QCoreApplication::processEvents();  // the window as the user sees it before the click

  const auto start = std::chrono::steady_clock::now();
  app.Dispatch([&] { form.ButtonExecute->click(); });
  const std::chrono::duration<double> run = std::chrono::steady_clock::now() - start;
  std::printf("%.6f\n", run.count());

  // A failure would have gone to the error box; the backups say whether all went well.
  for (int i = 1; i < argc; ++i) {
    struct stat st {};
    if (::stat(tramelka::BackupName(argv[i]).c_str(), &st) != 0) {
      std::fprintf(stderr, "%s: %s was not marked\n", argv[0], argv[i]);
      return 1;
    }
  }
  return 0;
}
