#pragma once
// The application object: the program's title, its main window, the message loop and the
// way it ends, and the error box every failure that leaves a handler is shown in. The
// rules are window/Application.h's; this is their Qt side.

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
#include "window/Application.h"

namespace tramelka::qt {

class TApplication : public QApplication {
  Q_OBJECT

 public:
  TApplication(int& argc, char** argv);
  ~TApplication() override;

  // Derived from the program file's name when the object is created; never changed.
  QString Title() const { return QString::fromStdString(core_.Title()); }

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
  void Terminate() { core_.Terminate(); }
  bool Terminated() const { return core_.Terminated(); }

  // Runs `handler` the way an event is dispatched (ApplicationCore::Dispatch).
  template <class F>
  void Dispatch(F&& handler) {
    core_.Dispatch(std::forward<F>(handler));
  }

  // A close request to `form`: true when it is the main window, which then stays while
  // the program ends (ApplicationCore::CloseRequest).
  bool CloseRequest(const QWidget* form) { return core_.CloseRequest(form != nullptr && form == mainForm_); }

  // Shows an error in the error box, whatever its kind (the entry point's guard).
  void ShowException(std::exception_ptr error) { core_.ShowException(error); }

  ErrorBox& Box() const { return *box_; }
  // Replaces the error box; the application does not take ownership.
  void SetErrorBox(ErrorBox& box) { box_ = &box; }

  bool notify(QObject* receiver, QEvent* event) override;

 protected:
  // Lets a test host start over after a close.
  void ClearTerminate() { core_.ClearTerminate(); }

 private:
  // Watches the X server's events for the main window being destroyed from outside.
  class WindowGoneFilter final : public QAbstractNativeEventFilter {
   public:
    explicit WindowGoneFilter(TApplication& app) : app_(app) {}
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

   private:
    TApplication& app_;
  };
  void Adopt(QWidget* form);

  // The application's rules as Qt answers them (Application.cpp).
  class Port;
  std::unique_ptr<Port> port_;
  ApplicationCore core_;
  MessageErrorBox messageBox_;
  ErrorBox* box_ = &messageBox_;
  QList<QPointer<QWidget>> forms_;
  QPointer<QWidget> mainForm_;
  WindowGoneFilter windowGone_{*this};
};

// The one application object, set while it exists.
extern TApplication* Application;

template <class T>
void TApplication::CreateForm(T*& ref) {
  ref = nullptr;
  auto form = std::make_unique<T>();
  ref = form.get();
  QObject::connect(form.get(), &QObject::destroyed, this, [&ref] { ref = nullptr; });
  Adopt(form.release());
}

}  // namespace tramelka::qt
