#include "ui/win/OpenDialog.h"

#include <algorithm>

#include "ui/win/Application.h"

namespace tramelka::win {

namespace {

// The result buffer of a dialog that takes several files, in characters; one that takes
// one file needs a path's room.
constexpr std::size_t kMultiSelectBuffer = 65519;
constexpr std::size_t kSingleBuffer = MAX_PATH;

bool IsAbsoluteName(std::wstring_view name) {
  return (!name.empty() && name.front() == L'\\') || (name.size() > 3 && name[1] == L':' && name[2] == L'\\');
}

}  // namespace

std::wstring DialogFilter(std::string_view filter) {
  std::wstring out = Wide(filter);
  std::replace(out.begin(), out.end(), L'|', L'\0');
  out.append(2, L'\0');
  return out;
}

std::vector<std::wstring> DialogPaths(const wchar_t* result) {
  std::vector<std::wstring> strings;
  for (const wchar_t* p = result; *p != L'\0'; p += strings.back().size() + 1) {
    strings.emplace_back(p);
  }
  if (strings.size() <= 1) {
    return strings;
  }
  std::wstring folder = strings.front();
  if (folder.back() != L'\\') {
    folder += L'\\';
  }
  std::vector<std::wstring> paths;
  for (std::size_t i = 1; i < strings.size(); ++i) {
    paths.push_back(IsAbsoluteName(strings[i]) ? strings[i] : folder + strings[i]);
  }
  return paths;
}

TOpenDialog::TOpenDialog(const OpenDialogSettings& settings, HWND owner)
    : Filter(DialogFilter(settings.filter)),
      InitialDir(Wide(settings.initialDir)),
      Options(settings.options),
      owner_(owner),
      show_(&::GetOpenFileNameW) {}

std::optional<std::vector<std::string>> TOpenDialog::Show(const std::string& startName) {
  const bool multiSelect = (Options & OpenDialogSettings::ofAllowMultiSelect) != 0;
  std::wstring buffer(multiSelect ? kMultiSelectBuffer : kSingleBuffer, L'\0');
  const std::wstring start = Wide(startName);
  std::copy_n(start.begin(), std::min(start.size(), buffer.size() - 1), buffer.begin());

  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner_;
  dialog.lpstrFilter = Filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = buffer.data();
  dialog.nMaxFile = static_cast<DWORD>(buffer.size());
  dialog.lpstrInitialDir = InitialDir.empty() ? nullptr : InitialDir.c_str();
  // OFN_FILEMUSTEXIST only when the settings ask for it (the main window's do not), and
  // never OFN_PATHMUSTEXIST: without them a typed name of a file that does not exist is
  // taken.
  dialog.Flags = OFN_EXPLORER | (multiSelect ? OFN_ALLOWMULTISELECT : 0) |
                 ((Options & OpenDialogSettings::ofHideReadOnly) != 0 ? OFN_HIDEREADONLY : 0) |
                 ((Options & OpenDialogSettings::ofEnableSizing) != 0 ? OFN_ENABLESIZING : 0) |
                 ((Options & OpenDialogSettings::ofFileMustExist) != 0 ? OFN_FILEMUSTEXIST : 0);
  if (!show_(&dialog)) {
    return std::nullopt;  // cancelled, or failed
  }
  std::vector<std::string> files;
  for (const std::wstring& path : DialogPaths(buffer.c_str())) {
    files.push_back(Narrow(path));
  }
  return files;
}

}  // namespace tramelka::win
