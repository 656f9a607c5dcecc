/*
 * Carries out the main window's commands on its Win32 controls. A click handler either sends its
 * message directly, to empty the list box or close the window, or hands over to the open dialog or
 * the run, which work on the controls through Port. Paths from the command line and from drops
 * pass through ListFiles to Port::AppendEntry. The start and end of a run switch running_ and the
 * window's acceptance of drops together.
 */
#include "ui/win/UnitFormMain.h"

#include <commctrl.h>

#include "core/Exceptions.h"
#include "files/win/WidePath.h"
#include "ui/win/Application.h"
#include "window/DroppedFiles.h"

namespace tramelka::win {

TFormMain* FormMain = nullptr;

class TFormMain::Port final : public WindowPort {
 public:
  explicit Port(TFormMain& form) : form_(form) {}

  std::size_t EntryCount() override {
    const LRESULT n = ::SendMessageW(form_.ListBox, LB_GETCOUNT, 0, 0);
    // LB_ERR is -1, so a failed count reads as an empty list instead of wrapping to a huge size_t.
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  std::string Entry(std::size_t index) override {
    const auto i = static_cast<WPARAM>(index);
    const LRESULT length = ::SendMessageW(form_.ListBox, LB_GETTEXTLEN, i, 0);
    if (length == LB_ERR) {
      return {};
    }
    // LB_GETTEXT also writes a terminating NUL, which the length leaves out: 8 characters need
    // room for 9, and the resize below cuts back to 8.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT got = ::SendMessageW(form_.ListBox, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()));
    text.resize(got == LB_ERR ? 0 : static_cast<std::size_t>(got));
    return Narrow(text);
  }
  void AppendEntry(const std::string& path) override {
    const std::wstring text = Wide(path);
    const LRESULT added = ::SendMessageW(form_.ListBox, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    if (added == LB_ERR || added == LB_ERRSPACE) {
      throw EListError(msg::kListInsert);
    }
  }
  // Selecting scrolls the entry into view.
  void SelectEntry(std::size_t index) override {
    ::SendMessageW(form_.ListBox, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
  }
  void ClearSelection() override { ::SendMessageW(form_.ListBox, LB_SETCURSEL, static_cast<WPARAM>(-1), 0); }
  // The bar's range is 32-bit: any image height is a maximum.
  void SetProgressMax(std::int32_t max) override { ::SendMessageW(form_.ProgressBar, PBM_SETRANGE32, 0, max); }
  void SetProgressPosition(std::int32_t position) override {
    ::SendMessageW(form_.ProgressBar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
  }
  void SetCommandEnabled(Command command, bool enabled) override {
    ::EnableWindow(form_.FindComponent(CommandComponent(kFormMain, command).name), enabled ? TRUE : FALSE);
  }
  void ServiceMessages() override { Application->ProcessMessages(); }
  void RunBegins() override {
    // Refusing drops doesn't recall a WM_DROPFILES already queued, which can still arrive while
    // the run services messages; DropFiles passes this flag on so that such a drop lists nothing.
    form_.running_ = true;
    ::DragAcceptFiles(form_.Handle(), FALSE);
  }
  void RunEnds() override {
    form_.running_ = false;
    ::DragAcceptFiles(form_.Handle(), TRUE);
  }

 private:
  TFormMain& form_;
};

// Members are initialized in declaration order, after the base has built the components that
// FindComponent looks up. port_ must stay declared before run_, which is given *port_.
TFormMain::TFormMain(HWND owner)
    : TForm(kFormMain, owner),
      ButtonOpen(FindComponent("ButtonOpen")),
      ButtonClear(FindComponent("ButtonClear")),
      ButtonExecute(FindComponent("ButtonExecute")),
      ButtonQuit(FindComponent("ButtonQuit")),
      OpenDialog(kOpenDialogSettings, Handle()),
      ListBox(FindComponent("ListBox")),
      ProgressBar(FindComponent("ProgressBar")),
      port_(std::make_unique<Port>(*this)),
      run_(*port_) {
  BindClick(ButtonOpen, &TFormMain::ButtonOpenClick);
  BindClick(ButtonClear, &TFormMain::ButtonClearClick);
  BindClick(ButtonExecute, &TFormMain::ButtonExecuteClick);
  BindClick(ButtonQuit, &TFormMain::ButtonQuitClick);
  ::DragAcceptFiles(Handle(), TRUE);
}

// Defined here, where Port is a complete type, because unique_ptr's deleter needs that.
TFormMain::~TFormMain() = default;

void TFormMain::ButtonOpenClick(HWND /*Sender*/) { OpenDialog.OpenFiles(*port_); }

void TFormMain::ButtonClearClick(HWND /*Sender*/) { ::SendMessageW(ListBox, LB_RESETCONTENT, 0, 0); }

void TFormMain::ButtonExecuteClick(HWND /*Sender*/) { run_.Execute(); }

// Sent, not posted, so WM_CLOSE is handled before this returns, still inside the click.
void TFormMain::ButtonQuitClick(HWND /*Sender*/) { ::SendMessageW(Handle(), WM_CLOSE, 0, 0); }

void TFormMain::ListFiles(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    port_->AppendEntry(path);
  }
}

LRESULT TFormMain::WndProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DROPFILES) {
    DropFiles(reinterpret_cast<HDROP>(wParam));
    return 0;
  }
  return TForm::WndProc(message, wParam, lParam);
}

namespace {

// A file the list takes: anything but a folder (the system's drop names files and folders).
bool IsFile(const std::string& path) {
  std::wstring wide;
  if (!WidePath(path, wide)) {
    return false;
  }
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

void TFormMain::DropFiles(HDROP drop) {
  std::vector<std::string> paths;
  // Index 0xFFFFFFFF asks for the number of paths instead of one path.
  const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    // The first call returns the length without the NUL, hence the + 1; the second returns the
    // characters copied, and resizing to that drops the NUL.
    std::wstring path(::DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
    path.resize(::DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size())));
    paths.push_back(Narrow(path));
  }
  ::DragFinish(drop);
  // The paths are copies by now, so they outlive the drop handle released above.
  ListFiles(DroppedFiles(paths, running_, IsFile));
}

}  // namespace tramelka::win
