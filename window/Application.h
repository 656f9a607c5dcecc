#pragma once
// The application's rules, the same in every shell: the title, the events in progress and
// the way the program ends (Closing), and what becomes of an error that leaves a handler
// or reaches the entry point. A shell's application object owns one ApplicationCore and
// answers its ApplicationPort with its toolkit's calls; a fix to error reporting or
// closing is made here, once.

#include <exception>
#include <string>
#include <utility>

#include "window/Closing.h"
#include "window/ErrorReport.h"

namespace tramelka {

// What the application's rules ask of the toolkit.
class ApplicationPort {
 public:
  virtual ~ApplicationPort() = default;

  // Makes the message loop end as soon as control is back in it; nothing when no loop runs.
  virtual void StopLoop() = 0;
  // Releases a mouse grab or capture, so that the error box gets the mouse.
  virtual void CancelMouseCapture() = 0;
  // Shows the modal error box with `caption` and `text` (UTF-8; "\n" between lines).
  virtual void ShowErrorBox(const std::string& caption, const std::string& text) = 0;
  // A path, in the bytes the job is given, as readable text (UTF-8) for the error box.
  virtual std::string PathText(const std::string& path) = 0;
};

class ApplicationCore {
 public:
  // `title` (UTF-8) captions every error box; see ApplicationTitle.h for how it is made.
  ApplicationCore(ApplicationPort& port, std::string title) : port_(port), title_(std::move(title)) {}
  ApplicationCore(const ApplicationCore&) = delete;
  ApplicationCore& operator=(const ApplicationCore&) = delete;

  const std::string& Title() const { return title_; }

  // Counts an event or handler in progress; when the outermost one is done and the
  // program is to end, the loop is told to stop.
  class DispatchScope {
   public:
    explicit DispatchScope(ApplicationCore& core) : core_(core) { core_.closing_.Enter(); }
    DispatchScope(const DispatchScope&) = delete;
    DispatchScope& operator=(const DispatchScope&) = delete;
    ~DispatchScope() {
      if (core_.closing_.Leave()) {
        core_.port_.StopLoop();
      }
    }

   private:
    ApplicationCore& core_;
  };

  // Runs `handler` the way an event is dispatched: counted, and an error that leaves it
  // is caught and handed to HandleException, so that it never travels through the
  // toolkit's code that called the handler.
  template <class F>
  void Dispatch(F&& handler) {
    DispatchScope scope(*this);
    try {
      std::forward<F>(handler)();
    } catch (...) {
      HandleException(std::current_exception());
    }
  }

  // An error that left a handler: the mouse is released, and the error goes to the error
  // box unless HandlerErrorReport says otherwise (an EAbort). Nothing leaves this.
  void HandleException(const std::exception_ptr& error) noexcept;
  // Shows an error in the error box, whatever its kind (the entry point's guard).
  void ShowException(const std::exception_ptr& error) noexcept;

  // The close path: the program ends as soon as control is back in the message loop, that
  // is, once the event or command being handled now (a whole run, say) is done.
  void Terminate();
  bool Terminated() const { return closing_.Requested(); }
  // Forgets a close (a test host starting over).
  void ClearTerminate() { closing_.Clear(); }

  // A close request to a window: for the main window the program is to end (Terminate)
  // and the window stays on screen until it has, so that a run in progress is seen to its
  // end; true then. Any other window closes as usual: false.
  bool CloseRequest(bool isMainWindow);

 private:
  void Show(const ErrorReport& report) noexcept;

  ApplicationPort& port_;
  std::string title_;
  Closing closing_;
};

}  // namespace tramelka
