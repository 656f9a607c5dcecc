#include "ui/win/Application.h"

#include <commctrl.h>

#include "core/Exceptions.h"
#include "files/win/Utf16.h"
#include "ui/win/ApplicationTitle.h"
#include "ui/win/Form.h"

namespace tramelka::win {

TApplication* Application = nullptr;

namespace {

constexpr wchar_t kClassName[] = L"TApplication";

void RegisterApplicationClass(HINSTANCE instance, WNDPROC proc) {
  // The task-bar button shows the program's icon.
  RegisterWindowClass(instance, kClassName, proc, 0, nullptr);
}

// Disables every enabled and visible top-level window of this thread but `except`, and
// enables them again when it goes.
class TaskWindowsDisabled {
 public:
  explicit TaskWindowsDisabled(HWND except) : except_(except) {
    ::EnumThreadWindows(::GetCurrentThreadId(), &TaskWindowsDisabled::Disable, reinterpret_cast<LPARAM>(this));
  }
  ~TaskWindowsDisabled() {
    for (const HWND hwnd : disabled_) {
      if (::IsWindow(hwnd)) {
        ::EnableWindow(hwnd, TRUE);
      }
    }
  }
  TaskWindowsDisabled(const TaskWindowsDisabled&) = delete;
  TaskWindowsDisabled& operator=(const TaskWindowsDisabled&) = delete;

 private:
  static BOOL CALLBACK Disable(HWND hwnd, LPARAM data) {
    auto& self = *reinterpret_cast<TaskWindowsDisabled*>(data);
    if (hwnd != self.except_ && ::IsWindowVisible(hwnd) && ::IsWindowEnabled(hwnd)) {
      ::EnableWindow(hwnd, FALSE);
      self.disabled_.push_back(hwnd);
    }
    return TRUE;
  }

  HWND except_;
  std::vector<HWND> disabled_;
};

}  // namespace

void RegisterWindowClass(HINSTANCE instance, const wchar_t* name, WNDPROC proc, UINT style, HBRUSH background) {
  WNDCLASSEXW wc{};
  if (::GetClassInfoExW(instance, name, &wc)) {
    return;
  }
  wc.cbSize = sizeof wc;
  wc.style = style;
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.hIcon = static_cast<HICON>(::LoadImageW(instance, L"MAINICON", IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
  wc.hIconSm = static_cast<HICON>(::LoadImageW(instance, L"MAINICON", IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                               ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = background;
  wc.lpszClassName = name;
  if (!::RegisterClassExW(&wc)) {
    throw Exception(SystemErrorText(::GetLastError()));
  }
}

std::wstring Wide(std::string_view utf8) {
  std::wstring out;
  if (!Utf16FromUtf8(utf8, out)) {
    out.clear();
  }
  return out;
}

std::string Narrow(std::wstring_view utf16) { return Utf8FromUtf16(utf16); }

std::string SystemErrorText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message(text != nullptr ? text : L"", n);
  ::LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.pop_back();
  }
  return Narrow(message);
}

std::string ProgramFile() {
  // The path may be longer than MAX_PATH; the buffer grows until it fits.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      return Narrow(path);
    }
    path.resize(path.size() * 2);
  }
}

class TApplication::Port final : public ApplicationPort {
 public:
  explicit Port(TApplication& app) : app_(app) {}

  void StopLoop() override { ::PostQuitMessage(0); }
  void CancelMouseCapture() override {
    if (const HWND capture = ::GetCapture()) {
      ::SendMessageW(capture, WM_CANCELMODE, 0, 0);
    }
  }
  void ShowErrorBox(const std::string& caption, const std::string& text) override {
    const HWND active = ::GetActiveWindow();
    {
      // The box is modal to the whole program, whichever window it is over.
      const TaskWindowsDisabled disabled(app_.handle_);
      app_.box_->Show(app_.handle_, Wide(caption), Wide(text));
    }
    if (active != nullptr && ::IsWindow(active)) {
      ::SetActiveWindow(active);
    }
  }
  // The job's paths are UTF-8 already; one that is not gives nothing, as Wide does.
  std::string PathText(const std::string& path) override { return Narrow(Wide(path)); }

 private:
  TApplication& app_;
};

TApplication::TApplication(HINSTANCE instance)
    : instance_(instance), port_(std::make_unique<Port>(*this)), core_(*port_, ApplicationTitle(ProgramFile())) {
  RegisterApplicationClass(instance, &TApplication::WindowProc);
  // A window with a caption and a system menu but no size, in the middle of the screen:
  // seen only as the task-bar button, with the title and the icon.
  handle_ = ::CreateWindowExW(0, kClassName, Title().c_str(),
                              WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                              ::GetSystemMetrics(SM_CXSCREEN) / 2, ::GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0, nullptr,
                              nullptr, instance, nullptr);
  if (handle_ == nullptr) {
    throw Exception(SystemErrorText(::GetLastError()));
  }
  Application = this;
}

TApplication::~TApplication() {
  // The windows go before the application window that owns them.
  forms_.clear();
  mainForm_ = nullptr;
  if (::IsWindow(handle_)) {
    ::DestroyWindow(handle_);
  }
  Application = nullptr;
}

void TApplication::Initialize() {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);
}

void TApplication::Adopt(std::unique_ptr<TForm> form) {
  if (mainForm_ == nullptr) {
    mainForm_ = form.get();
  }
  forms_.push_back(std::move(form));
}

void TApplication::Run() {
  if (mainForm_ == nullptr) {
    return;
  }
  // The show command the process was started with: maximised, or minimised to the
  // task-bar button; anything else shows the window as it is.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  ::GetStartupInfoW(&startup);
  const WORD show = (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 ? startup.wShowWindow : SW_SHOWNORMAL;
  ::ShowWindow(handle_, SW_SHOWNOACTIVATE);
  mainForm_->Show(show == SW_SHOWMAXIMIZED ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
  if (show == SW_SHOWMINNOACTIVE) {
    ::ShowWindow(handle_, SW_SHOWMINNOACTIVE);
  }
  MSG msg;
  while (!quitSeen_ && ::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    Handle(msg);
  }
}

void TApplication::Handle(MSG& msg) {
  // Tab and the arrow keys move the focus among the window's controls.
  if (mainForm_ != nullptr && mainForm_->Handle() != nullptr && ::IsDialogMessageW(mainForm_->Handle(), &msg)) {
    return;
  }
  ::TranslateMessage(&msg);
  ::DispatchMessageW(&msg);
}

void TApplication::ProcessMessages() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      quitSeen_ = true;
      continue;
    }
    Handle(msg);
  }
}

void TApplication::ClearTerminate() {
  core_.ClearTerminate();
  quitSeen_ = false;
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
}

LRESULT CALLBACK TApplication::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (Application == nullptr || Application->handle_ != hwnd) {
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
  }
  LRESULT result = 0;
  Application->Dispatch([&] {
    const HWND main = Application->mainForm_ != nullptr ? Application->mainForm_->Handle() : nullptr;
    switch (message) {
      case WM_CLOSE:
        // The task-bar button's close: a close request to the main window.
        if (main != nullptr) {
          ::SendMessageW(main, WM_CLOSE, 0, 0);
        }
        return;
      case WM_SIZE:
        // Minimised, through its task-bar button or the main window's minimise box: the
        // main window goes with it, and comes back when it is restored.
        if (wParam == SIZE_MINIMIZED && main != nullptr && ::IsWindowVisible(main)) {
          ::ShowWindow(main, SW_HIDE);
          Application->mainHidden_ = true;
        } else if (wParam == SIZE_RESTORED && main != nullptr && Application->mainHidden_) {
          Application->mainHidden_ = false;
          ::ShowWindow(main, SW_SHOW);
        }
        break;
      case WM_ACTIVATE:
        // Activated through its task-bar button: the main window takes over.
        if (LOWORD(wParam) != WA_INACTIVE && main != nullptr && ::IsWindowVisible(main) && ::IsWindowEnabled(main)) {
          ::SetActiveWindow(main);
          return;
        }
        break;
      default:
        break;
    }
    result = ::DefWindowProcW(hwnd, message, wParam, lParam);
  });
  return result;
}

}  // namespace tramelka::win
