#pragma once
// The application object: the program's title, its main window, the message loop and the
// way it ends, and the error box every failure that leaves a handler is shown in.

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <memory>
#include <utility>

#include "ui/qt/ErrorBox.h"
#include "window/Closing.h"
#include "window/ErrorReport.h"

namespace tramelka::qt {

class TApplication : public QApplication {
  Q_OBJECT

 public:
  TApplication(int& argc, char** argv);
  ~TApplication() override;

  // Derived from the program file's name when the object is created; never changed.
  const QString& Title() const { return title_; }

  // Prepares what every window needs before the first one is created: stand-ins for the
  // stored font's face where it is not installed, and Qt's own texts (the OK button, the
  // file dialog) in the user's language. The first step of start-up.
  void Initialize();

  // Creates a window owned by this object and stores it in `ref`; the first one becomes
  // the main window. When construction fails, `ref` stays empty and the error passes on.
  // `ref` is emptied again when the window is destroyed.
  template <class T>
  void CreateForm(T*& ref);

  QWidget* MainForm() const { return mainForm_; }

  // Shows the main window and runs the message loop until the program is to end.
  void Run();

  // The close path: the program ends as soon as control is back in the message loop, that
  // is, once the event or command being handled now (a whole run, say) is done.
  void Terminate();
  bool Terminated() const { return closing_.Requested(); }

  // Runs `handler` the way an event is dispatched: an error that leaves it is caught here
  // and handed to HandleException, and the loop goes on.
  template <class F>
  void Dispatch(F&& handler);

  // What happens to an error that leaves an event handler: a mouse grab is released, and
  // the error goes to the error box unless window/ says otherwise (HandlerErrorReport).
  void HandleException(std::exception_ptr error);
  // Shows an error in the error box, whatever its kind (the entry point's guard).
  void ShowException(std::exception_ptr error);

  ErrorBox& Box() const { return *box_; }
  // Replaces the error box; the application does not take ownership.
  void SetErrorBox(ErrorBox& box) { box_ = &box; }

  bool notify(QObject* receiver, QEvent* event) override;

 protected:
  // Lets a test host start over after a close.
  void ClearTerminate() { closing_.Clear(); }

 private:
  class DispatchScope;
  // Watches the X server's events for the main window being destroyed from outside.
  class WindowGoneFilter final : public QAbstractNativeEventFilter {
   public:
    explicit WindowGoneFilter(TApplication& app) : app_(app) {}
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

   private:
    TApplication& app_;
  };
  void Adopt(QWidget* form);
  void Show(const ErrorReport& report);
  // Stops the message loop, when one runs.
  void StopLoop();

  QString title_;
  MessageErrorBox messageBox_;
  ErrorBox* box_ = &messageBox_;
  QList<QPointer<QWidget>> forms_;
  QPointer<QWidget> mainForm_;
  Closing closing_;
  WindowGoneFilter windowGone_{*this};
};

// The one application object, set while it exists.
extern TApplication* Application;

// Counts an event or handler in progress; when the outermost one is done and the program
// is to end, the message loop is told to stop.
class TApplication::DispatchScope {
 public:
  explicit DispatchScope(TApplication& app) : app_(app) { app_.closing_.Enter(); }
  DispatchScope(const DispatchScope&) = delete;
  DispatchScope& operator=(const DispatchScope&) = delete;
  ~DispatchScope() {
    if (app_.closing_.Leave()) {
      app_.StopLoop();
    }
  }

 private:
  TApplication& app_;
};

template <class T>
void TApplication::CreateForm(T*& ref) {
  ref = nullptr;
  auto form = std::make_unique<T>();
  ref = form.get();
  QObject::connect(form.get(), &QObject::destroyed, this, [&ref] { ref = nullptr; });
  Adopt(form.release());
}

template <class F>
void TApplication::Dispatch(F&& handler) {
  DispatchScope scope(*this);
  try {
    std::forward<F>(handler)();
  } catch (...) {
    HandleException(std::current_exception());
  }
}

}  // namespace tramelka::qt
