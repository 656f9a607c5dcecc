#pragma once
// The application object of the Windows program: its title, the application window that
// carries the title and the icon on the task bar and owns the main window, the message
// loop and the way it ends, and the error box every failure that leaves a handler is
// shown in. The rules are window/'s (Closing, ErrorReport, ApplicationTitle); this is
// their Win32 side.

#include <windows.h>

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "window/Closing.h"
#include "window/ErrorReport.h"

namespace tramelka::win {

class TForm;

// The error box: a modal box with a caption, a text, the stop icon and a single OK button,
// owned by `owner`. Tests give the application their own to see what would be shown.
class ErrorBox {
 public:
  virtual ~ErrorBox() = default;
  virtual void Show(HWND owner, const std::wstring& caption, const std::wstring& text) = 0;
};

// The system's message box.
class MessageErrorBox final : public ErrorBox {
 public:
  void Show(HWND owner, const std::wstring& caption, const std::wstring& text) override;
};

// The program file's name as window/ cuts it (TitleName), every letter after the first
// character in lower case: "C:\TOOLS\PIXEL.TOOL.EXE" gives "Pixel". `programFile` is UTF-8.
std::wstring ApplicationTitle(std::string_view programFile);

// The full path of this process's program file, in UTF-8.
std::string ProgramFile();

// The system's text for an error code, in UTF-8.
std::string SystemErrorText(DWORD error);

// UTF-8 to UTF-16 and back, for the window's texts; bytes that are no UTF-8 give nothing.
std::wstring Wide(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// Registers a window class of this program once: the program's icon (which its task-bar
// button shows) and the arrow cursor, with this style and background.
void RegisterWindowClass(HINSTANCE instance, const wchar_t* name, WNDPROC proc, UINT style, HBRUSH background);

class TApplication {
 public:
  // Derives the title and creates the application window, hidden until the main window
  // is shown.
  explicit TApplication(HINSTANCE instance);
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  const std::wstring& Title() const { return title_; }
  // The application window.
  HWND Handle() const { return handle_; }
  HINSTANCE Instance() const { return instance_; }

  // Makes the common controls ready (the progress bar's 32-bit range). The first step of
  // start-up.
  void Initialize();

  // Creates a window owned by this object and stores it in `ref`; the first one becomes
  // the main window. When construction fails, `ref` stays empty and the error passes on.
  template <class T>
  void CreateForm(T*& ref);

  TForm* MainForm() const { return mainForm_; }

  // Shows the main window, as the show command the process was started with says, and
  // runs the message loop until the program is to end.
  void Run();

  // Handles every message waiting in the queue (once per image row during a run). A quit
  // message met here is recorded, not handled: the message loop ends when control is back.
  void ProcessMessages();

  // The close path: the program ends as soon as control is back in the message loop, that
  // is, once the message being handled now (a whole run, say) is done.
  void Terminate();
  bool Terminated() const { return closing_.Requested() || quitSeen_; }

  // Runs `handler` the way a window message is handled: an error that leaves it is caught
  // here and handed to HandleException. Every window procedure of the program runs in it.
  template <class F>
  void Dispatch(F&& handler);

  // What happens to an error that leaves a handler: the mouse capture is cancelled, and
  // the error goes to the error box unless window/ says otherwise (HandlerErrorReport).
  void HandleException(std::exception_ptr error);
  // Shows an error in the error box, whatever its kind (the entry point's guard).
  void ShowException(std::exception_ptr error);

  // Replaces the error box; the application does not take ownership.
  void SetErrorBox(ErrorBox& box) { box_ = &box; }

  // Lets a test host start over after a close: forgets the request and the quit message.
  void ClearTerminate();

 private:
  class DispatchScope;
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  void Adopt(std::unique_ptr<TForm> form);
  void Show(const ErrorReport& report);
  // Takes one message from the queue through the dialog keys (Tab) and dispatches it.
  void Handle(MSG& msg);

  HINSTANCE instance_;
  std::wstring title_;
  HWND handle_ = nullptr;
  MessageErrorBox messageBox_;
  ErrorBox* box_ = &messageBox_;
  std::vector<std::unique_ptr<TForm>> forms_;
  TForm* mainForm_ = nullptr;
  Closing closing_;
  bool quitSeen_ = false;
  bool mainHidden_ = false;  // by minimising the application window
};

// The one application object, set while it exists.
extern TApplication* Application;

// Counts a message in progress; when the outermost one is done and the program is to
// end, the quit message is posted.
class TApplication::DispatchScope {
 public:
  explicit DispatchScope(TApplication& app) : app_(app) { app_.closing_.Enter(); }
  DispatchScope(const DispatchScope&) = delete;
  DispatchScope& operator=(const DispatchScope&) = delete;
  ~DispatchScope() {
    if (app_.closing_.Leave()) {
      ::PostQuitMessage(0);
    }
  }

 private:
  TApplication& app_;
};

template <class T>
void TApplication::CreateForm(T*& ref) {
  ref = nullptr;
  auto form = std::make_unique<T>(handle_);
  T* const made = form.get();
  Adopt(std::move(form));
  ref = made;
}

template <class F>
void TApplication::Dispatch(F&& handler) {
  DispatchScope scope(*this);
  try {
    std::forward<F>(handler)();
  } catch (...) {
    // An exception must not travel through the system's code that called the window
    // procedure.
    HandleException(std::current_exception());
  }
}

}  // namespace tramelka::win
