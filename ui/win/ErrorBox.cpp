/*
 * Shows a failure in the system's message box, returning once it is dismissed.
 */
#include "ui/win/ErrorBox.h"

namespace tramelka::win {

void MessageErrorBox::Show(HWND owner, const std::wstring& caption, const std::wstring& text) {
  ::MessageBoxW(owner, text.c_str(), caption.c_str(), MB_ICONERROR | MB_OK);
}

}  // namespace tramelka::win
