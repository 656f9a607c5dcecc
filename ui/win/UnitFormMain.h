#pragma once
// The main window, in Win32: a list of BMP files and the commands to add to it, clear it,
// mark every file on it with the grid, and quit. Built from its stored layout
// (window/FormMainLayout.h); its commands are window/'s, run over this window as their
// WindowPort.

#include <windows.h>

#include <shellapi.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/win/Form.h"
#include "ui/win/OpenDialog.h"
#include "window/WindowPort.h"
#include "window/WindowRun.h"

namespace tramelka::win {

class TFormMain : public TForm {
 public:
  explicit TFormMain(HWND owner);
  ~TFormMain() override;

  // The components, as the stored layout creates them.
  const HWND ButtonOpen;
  const HWND ButtonClear;
  const HWND ButtonExecute;
  const HWND ButtonQuit;
  TOpenDialog OpenDialog;
  const HWND ListBox;
  const HWND ProgressBar;

  // The buttons' click handlers, each bound to its button by name in the constructor.
  void ButtonOpenClick(HWND Sender);
  void ButtonClearClick(HWND Sender);
  void ButtonExecuteClick(HWND Sender);
  void ButtonQuitClick(HWND Sender);

  // What a run hands the list to: the pipelined marking unless a test gives another.
  using Batch = WindowRun::Batch;
  void SetBatch(Batch batch) { run_.SetBatch(std::move(batch)); }

  // Appends full paths to the list, in order: the files named on the command line.
  void ListFiles(const std::vector<std::string>& paths);

 protected:
  // Files dropped on the window (from Explorer) are listed as window/'s DroppedFiles
  // says: files in the drop's order, nothing else, and nothing during a run, when the
  // window does not take drops at all.
  LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void DropFiles(HDROP drop);

  // The window as window/ sees it, in Win32's calls (UnitFormMain.cpp).
  class Port;
  std::unique_ptr<Port> port_;
  WindowRun run_;
  bool running_ = false;
};

// The one main window, set while it exists.
extern TFormMain* FormMain;

}  // namespace tramelka::win
