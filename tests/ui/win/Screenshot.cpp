// Shows the main window for a picture in the README: the window as the program builds it,
// with a few files queued and the bar part-way, for some seconds, then ends. Run it under
// wine with a display (Xvfb and a window manager) and take the picture meanwhile:
//
//   Xvfb :7 -screen 0 800x600x24 & DISPLAY=:7 openbox &
//   DISPLAY=:7 cmake/wine-run <a prefix with the X11 driver> build/windows/bin/tramelka_ui_win_screenshot.exe &
//   sleep 5; DISPLAY=:7 xwininfo -root -tree | grep '"Tramelka"'   # the window's id
//   DISPLAY=:7 import -frame -window <id> docs/screenshot-windows.png
//
// The backslashes show as yen signs, as they do in the Japanese fonts of Windows.

#include "ui/win/UnitFormMain.h"

#include <commctrl.h>

#include "ui/win/Application.h"

namespace {

void CALLBACK End(HWND, UINT, UINT_PTR timer, DWORD) {
  ::KillTimer(nullptr, timer);
  ::PostMessageW(tramelka::win::FormMain->Handle(), WM_CLOSE, 0, 0);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  tramelka::win::TApplication app(instance);
  app.Initialize();
  app.CreateForm(tramelka::win::FormMain);
  for (const wchar_t* name : {L"sea_01.bmp", L"forest_gate.bmp", L"町_07.bmp",
                              L"a_long_folder_of_tiles\\for_the_second_level\\sky_sprites_01.bmp"}) {
    const std::wstring path = std::wstring(L"C:\\Users\\mika\\Pictures\\tiles\\") + name;
    ::SendMessageW(tramelka::win::FormMain->ListBox, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(path.c_str()));
  }
  ::SendMessageW(tramelka::win::FormMain->ProgressBar, PBM_SETPOS, 40, 0);
  ::SetTimer(nullptr, 0, 8000, &End);
  app.Run();
  return 0;
}
