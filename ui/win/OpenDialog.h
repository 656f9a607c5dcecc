#pragma once
// The open-file dialog behind "ファイルを開く": the system's common dialog
// (GetOpenFileNameW, Explorer style) under the rules of window/OpenDialog.h, which keeps
// the starting name between showings and the paths chosen in the last showing.

#include <windows.h>
#include <commdlg.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "window/OpenDialog.h"

namespace tramelka::win {

class TOpenDialog : private FileDialogPort {
 public:
  // One showing of the system's dialog, filled in; GetOpenFileNameW unless a test gives
  // another, which sees what the dialog is given and answers in its place.
  using ShowFunction = std::function<BOOL(OPENFILENAMEW*)>;

  // A dialog with the stored `settings`, modal over `owner` when it is shown.
  TOpenDialog(const OpenDialogSettings& settings, HWND owner);

  // The stored settings in the dialog's own form: the filter as pairs of strings each
  // ended by a NUL, the whole ended by another; the folder of the first showing.
  std::wstring Filter;
  std::wstring InitialDir;
  unsigned Options;

  // The starting name of the next showing, in the bytes the job is given (UTF-8).
  const std::string& FileName() const { return state_.FileName; }

  // The command behind "ファイルを開く": shows the dialog and appends what was chosen.
  void OpenFiles(WindowPort& window) { tramelka::OpenFiles(state_, *this, window); }

  void SetShow(ShowFunction show) { show_ = std::move(show); }

 private:
  std::optional<std::vector<std::string>> Show(const std::string& startName) override;

  HWND owner_;
  OpenDialogState state_;
  ShowFunction show_;
};

// "desc|*.a;*.b|desc2|*.c" as the dialog's filter: "desc\0*.a;*.b\0desc2\0*.c\0\0".
std::wstring DialogFilter(std::string_view filter);

// What an accepted showing returned in its buffer, as full paths in the dialog's order:
// one string is the one file's full path; several are a folder and the names in it (a
// backslash put between them unless the folder ends in one; a name that is absolute
// already taken as it is).
std::vector<std::wstring> DialogPaths(const wchar_t* result);

}  // namespace tramelka::win
