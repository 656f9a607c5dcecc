#pragma once
// The application object of the Windows program: its title, the application window that
// carries the title and the icon on the task bar and owns the main window, the message
// loop and the way it ends, and the error box every failure that leaves a handler is
// shown in. The rules are window/Application.h's; this is their Win32 side.

#include <windows.h>

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/win/ErrorBox.h"
#include "window/Application.h"

namespace tramelka::win {

class TForm;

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

  std::wstring Title() const { return Wide(core_.Title()); }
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
  void Terminate() { core_.Terminate(); }
  bool Terminated() const { return core_.Terminated() || quitSeen_; }

  // Runs `handler` the way a window message is handled (ApplicationCore::Dispatch): no
  // error may unwind through the system's code that called the window procedure. Every
  // window procedure of the program runs in it.
  template <class F>
  void Dispatch(F&& handler) {
    core_.Dispatch(std::forward<F>(handler));
  }

  // A close request to `form`: true when it is the main window, which then stays while
  // the program ends (ApplicationCore::CloseRequest).
  bool CloseRequest(const TForm* form) { return core_.CloseRequest(form != nullptr && form == mainForm_); }

  // Shows an error in the error box, whatever its kind (the entry point's guard).
  void ShowException(std::exception_ptr error) { core_.ShowException(error); }

  // Replaces the error box; the application does not take ownership.
  void SetErrorBox(ErrorBox& box) { box_ = &box; }

  // Lets a test host start over after a close: forgets the request and the quit message.
  void ClearTerminate();

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  void Adopt(std::unique_ptr<TForm> form);
  // Takes one message from the queue through the dialog keys (Tab) and dispatches it.
  void Handle(MSG& msg);

  // The application's rules as Win32 answers them (Application.cpp).
  class Port;
  HINSTANCE instance_;
  std::unique_ptr<Port> port_;
  ApplicationCore core_;
  HWND handle_ = nullptr;
  MessageErrorBox messageBox_;
  ErrorBox* box_ = &messageBox_;
  std::vector<std::unique_ptr<TForm>> forms_;
  TForm* mainForm_ = nullptr;
  bool quitSeen_ = false;
  bool mainHidden_ = false;  // by minimising the application window
};

// The one application object, set while it exists.
extern TApplication* Application;

template <class T>
void TApplication::CreateForm(T*& ref) {
  ref = nullptr;
  auto form = std::make_unique<T>(handle_);
  T* const made = form.get();
  Adopt(std::move(form));
  ref = made;
}

}  // namespace tramelka::win
