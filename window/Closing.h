#pragma once
// How the program ends. Every close of the main window ("終了", the close box, the window
// system's close) takes one path: nothing is asked, the window stays on screen, and the
// program ends as soon as control is back in the message loop, that is, once the event or
// command being handled (a whole run, say) is done. A close during a run therefore lets
// the run go on to its closing steps, and the error box of a run that fails after it is
// still shown.

namespace tramelka {

// What a close request does to a window.
enum class CloseAction {
  CloseWindow,  // any other window closes as usual
  EndProgram,   // the main window stays, and the program is to end
};
CloseAction OnCloseRequest(bool isMainWindow);

// The end request and the events or commands in progress. The shell counts each event it
// dispatches (Enter, Leave) and stops its message loop when told to.
class Closing {
 public:
  // A handler or event starts.
  void Enter() { ++depth_; }
  // It is done; true when the message loop is to stop now.
  [[nodiscard]] bool Leave();
  // The program is to end; true when the message loop is to stop now, with nothing being
  // handled. Otherwise the request is only recorded.
  [[nodiscard]] bool Request();
  bool Requested() const { return requested_; }
  // Forgets the request (a test host starting over).
  void Clear() { requested_ = false; }

 private:
  int depth_ = 0;
  bool requested_ = false;
};

}  // namespace tramelka
