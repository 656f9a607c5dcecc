/*
 * Shows the dialog through its port and hands the chosen paths on to the window's list.
 */
#include "window/OpenDialog.h"

#include <utility>

namespace tramelka {

bool OpenDialogState::Execute(FileDialogPort& dialog) {
  Files.clear();
  std::optional<std::vector<std::string>> chosen = dialog.Show(FileName);
  if (!chosen) {
    return false;
  }
  Files = *std::move(chosen);
  // An accepted but empty result keeps the previous starting name.
  if (!Files.empty()) {
    FileName = Files.front();
  }
  return true;
}

void OpenFiles(OpenDialogState& state, FileDialogPort& dialog, WindowPort& window) {
  state.Execute(dialog);
  for (const std::string& path : state.Files) {
    window.AppendEntry(path);
  }
}

}  // namespace tramelka
