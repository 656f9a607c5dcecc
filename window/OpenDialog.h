#pragma once
// The open-file dialog behind "ファイルを開く": its stored settings, the starting name it
// keeps between showings, the paths chosen in the last showing, and the command that
// appends them to the list.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "window/WindowPort.h"

namespace tramelka {

struct OpenDialogSettings {
  enum Option : unsigned {
    ofHideReadOnly = 0x1,      // no read-only check box
    ofAllowMultiSelect = 0x2,  // several files at once
    ofEnableSizing = 0x4,      // the dialog can be resized, with a size grip
    ofFileMustExist = 0x8,     // without it, a typed name of a missing file is taken
  };

  // Pairs of description and patterns, all separated by "|"; patterns separated by ";".
  std::string_view filter;
  // The folder offered at the first showing (a Windows folder; a shell on another system
  // finds its counterpart there).
  std::string_view initialDir;
  unsigned options;  // Option flags
};

// The main window's dialog. Qt's layout format has no place for a component that is not
// a widget, so its stored settings are kept here, where every shell reads them.
// BMP first, the filter the dialog starts with; PNG and all pictures after it, where the
// build reads PNG.
inline constexpr OpenDialogSettings kOpenDialogSettings{
#if TRAMELKA_PNG
    "BMP ファイル (*.bmp)|*.bmp|PNG ファイル (*.png)|*.png|すべての画像 (*.bmp *.png)|*.bmp;*.png",
#else
    "BMP ファイル (*.bmp)|*.bmp",
#endif
    "C:\\Program Files\\KRVO",
    OpenDialogSettings::ofHideReadOnly | OpenDialogSettings::ofAllowMultiSelect | OpenDialogSettings::ofEnableSizing};

// One showing of the system's dialog, given the starting name: the chosen files as full
// paths in the dialog's order, or nothing when it was cancelled or failed.
class FileDialogPort {
 public:
  virtual ~FileDialogPort() = default;
  virtual std::optional<std::vector<std::string>> Show(const std::string& startName) = 0;
};

// What the dialog keeps for the window's lifetime.
class OpenDialogState {
 public:
  // The starting name of the next showing: the first path of the last accepted one; empty
  // at first.
  std::string FileName;
  // The full paths chosen in the last showing; emptied at the start of every showing.
  std::vector<std::string> Files;

  // Shows the dialog; true when it was accepted.
  bool Execute(FileDialogPort& dialog);
};

// "ファイルを開く": shows the dialog and appends every path of its result to the list, in
// order. Whether it was accepted is not looked at: a cancelled showing leaves the result
// empty. When the list refuses a path, the ones before it stay and the error passes on.
void OpenFiles(OpenDialogState& state, FileDialogPort& dialog, WindowPort& window);

}  // namespace tramelka
