#include "ui/win/UnitFormMain.h"

#include <commctrl.h>

#include <array>
#include <iterator>

#include "core/Exceptions.h"
#include "ui/win/Application.h"

namespace tramelka::win {

TFormMain* FormMain = nullptr;

namespace {

// The stored layout: the window's properties and its components in creation order, in
// pixels at 96 dpi in a client area of 320 x 240. The figures are those of
// ui/qt/UnitFormMain.ui, from which the Qt shell is built; tests/ui/qt and tests/ui/win pin
// both. 終了 follows the lower right corner, as there, so that a larger window does not
// let the list cover it.
constexpr StoredForm kFormMain{
    .className = L"TFormMain",
    .caption = L"Tramelka",
    .client = {320, 240},
    .minClient = {320, 240},
    .fontHeight = 12,
    .fontName = L"ＭＳ Ｐゴシック",
    .desktopCenter = true,
};

constexpr std::array kComponents{
    StoredComponent{.kind = StoredComponent::Button, .name = "ButtonOpen", .bounds = {8, 8, 89, 25},
                    .tabOrder = 0, .tabStop = true, .caption = L"ファイルを開く"},
    StoredComponent{.kind = StoredComponent::Button, .name = "ButtonExecute", .bounds = {200, 8, 89, 25},
                    .tabOrder = 2, .tabStop = true, .caption = L"処理の開始"},
    StoredComponent{.kind = StoredComponent::Button, .name = "ButtonQuit", .bounds = {224, 192, 89, 25},
                    .tabOrder = 3, .tabStop = true, .caption = L"終了", .anchors = kAnchorRight | kAnchorBottom},
    StoredComponent{.kind = StoredComponent::ListBox, .name = "ListBox", .bounds = {8, 40, 305, 145},
                    .tabOrder = 4, .tabStop = false, .caption = nullptr,
                    .anchors = kAnchorLeft | kAnchorTop | kAnchorRight | kAnchorBottom},
    StoredComponent{.kind = StoredComponent::ProgressBar, .name = "ProgressBar", .bounds = {0, 224, 320, 16},
                    .tabOrder = 5, .tabStop = false, .caption = nullptr, .align = Align::Bottom, .max = 100},
    StoredComponent{.kind = StoredComponent::Button, .name = "ButtonClear", .bounds = {104, 8, 89, 25},
                    .tabOrder = 1, .tabStop = true, .caption = L"リストをクリア"},
};

}  // namespace

TFormMain::TFormMain(HWND owner)
    : TForm(kFormMain, kComponents, owner),
      ButtonOpen(FindComponent("ButtonOpen")),
      ButtonClear(FindComponent("ButtonClear")),
      ButtonExecute(FindComponent("ButtonExecute")),
      ButtonQuit(FindComponent("ButtonQuit")),
      OpenDialog(kOpenDialogSettings, Handle()),
      ListBox(FindComponent("ListBox")),
      ProgressBar(FindComponent("ProgressBar")) {
  BindClick(ButtonOpen, &TFormMain::ButtonOpenClick);
  BindClick(ButtonClear, &TFormMain::ButtonClearClick);
  BindClick(ButtonExecute, &TFormMain::ButtonExecuteClick);
  BindClick(ButtonQuit, &TFormMain::ButtonQuitClick);
}

void TFormMain::ButtonOpenClick(HWND /*Sender*/) { OpenDialog.OpenFiles(*this); }

void TFormMain::ButtonClearClick(HWND /*Sender*/) { ::SendMessageW(ListBox, LB_RESETCONTENT, 0, 0); }

void TFormMain::ButtonExecuteClick(HWND /*Sender*/) { run_.Execute(); }

void TFormMain::ButtonQuitClick(HWND /*Sender*/) { ::SendMessageW(Handle(), WM_CLOSE, 0, 0); }

std::size_t TFormMain::EntryCount() {
  const LRESULT n = ::SendMessageW(ListBox, LB_GETCOUNT, 0, 0);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::string TFormMain::Entry(std::size_t index) {
  const auto i = static_cast<WPARAM>(index);
  const LRESULT length = ::SendMessageW(ListBox, LB_GETTEXTLEN, i, 0);
  if (length == LB_ERR) {
    return {};
  }
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const LRESULT got = ::SendMessageW(ListBox, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()));
  text.resize(got == LB_ERR ? 0 : static_cast<std::size_t>(got));
  return Narrow(text);
}

void TFormMain::AppendEntry(const std::string& path) {
  const std::wstring text = Wide(path);
  const LRESULT added = ::SendMessageW(ListBox, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  if (added == LB_ERR || added == LB_ERRSPACE) {
    throw EListError(msg::kListInsert);
  }
}

void TFormMain::SelectEntry(std::size_t index) {
  // Selecting scrolls the entry into view.
  ::SendMessageW(ListBox, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void TFormMain::ClearSelection() { ::SendMessageW(ListBox, LB_SETCURSEL, static_cast<WPARAM>(-1), 0); }

// The bar's range is 32-bit: any image height is a maximum.
void TFormMain::SetProgressMax(std::int32_t max) { ::SendMessageW(ProgressBar, PBM_SETRANGE32, 0, max); }

void TFormMain::SetProgressPosition(std::int32_t position) {
  ::SendMessageW(ProgressBar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void TFormMain::SetCommandEnabled(Command command, bool enabled) {
  const HWND buttons[] = {ButtonOpen, ButtonClear, ButtonExecute, ButtonQuit};
  static_assert(std::size(buttons) == kCommands.size());
  ::EnableWindow(buttons[static_cast<std::size_t>(command)], enabled ? TRUE : FALSE);
}

void TFormMain::ServiceMessages() { Application->ProcessMessages(); }

}  // namespace tramelka::win
