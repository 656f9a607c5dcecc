// SPDX-License-Identifier: MIT
// The Windows program's entry point: builds the main window from its stored layout, lists
// the files named on the command line ("Open with", files dropped on the program's icon)
// and runs the message loop until the window is closed. It exits 0; every failure is
// shown in the error box and nowhere else.

#include <windows.h>

#include <exception>

#include "ui/win/Application.h"
#include "ui/win/ApplicationTitle.h"
#include "ui/win/CommandLine.h"
#include "ui/win/UnitFormMain.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR /*commandLine*/, int /*show*/) {
  try {
    tramelka::win::TApplication app(instance);
    try {
      app.Initialize();
      app.CreateForm(tramelka::win::FormMain);
      tramelka::win::FormMain->ListFiles(tramelka::win::StartFiles(::GetCommandLineW()));
      app.Run();
    } catch (...) {
      app.ShowException(std::current_exception());
    }
    tramelka::win::FormMain = nullptr;
  } catch (...) {
    // Without the application window, the box has no owner; its caption is the title all the same.
    const tramelka::ErrorReport report = tramelka::ShownErrorReport(std::current_exception());
    ::MessageBoxW(nullptr, tramelka::win::Wide(report.message).c_str(),
                  tramelka::win::Wide(tramelka::win::ApplicationTitle(tramelka::win::ProgramFile())).c_str(),
                  MB_ICONERROR | MB_OK);
  }
  return 0;
}
