#include "ui/qt/Application.h"

#include <QFile>
#include <QFont>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QThread>
#include <QTranslator>

#include <cstdint>
#include <new>
#include <string>

#include "ui/qt/ApplicationTitle.h"

namespace tramelka::qt {

TApplication* Application = nullptr;

namespace {

// The window's stored font names a face of the Japanese Windows desktop; where it is not
// installed, these faces of the same design (proportional gothic) stand in for it.
void AddFontSubstitutes() {
  QFont::insertSubstitutions(QStringLiteral("ＭＳ Ｐゴシック"),
                             {QStringLiteral("IPAPGothic"), QStringLiteral("VL PGothic"),
                              QStringLiteral("Noto Sans CJK JP")});
}

// Qt's own texts (the OK button, the file dialog) in the user's language.
void LoadQtTranslation(QCoreApplication& app) {
  auto* translator = new QTranslator(&app);
  if (translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(translator);
  } else {
    delete translator;
  }
}

}  // namespace

class TApplication::Port final : public ApplicationPort {
 public:
  explicit Port(TApplication& app) : app_(app) {}

  void StopLoop() override {
    if (QThread::currentThread()->loopLevel() > 0) {
      QCoreApplication::exit(0);
    }
  }
  void CancelMouseCapture() override {
    if (QWidget* grabber = QWidget::mouseGrabber()) {
      grabber->releaseMouse();
    }
  }
  void ShowErrorBox(const std::string& caption, const std::string& text) override {
    app_.box_->Show(QString::fromStdString(caption), QString::fromStdString(text));
  }
  std::string PathText(const std::string& path) override {
    return QFile::decodeName(QByteArray::fromStdString(path)).toStdString();
  }

 private:
  TApplication& app_;
};

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv),
      port_(std::make_unique<Port>(*this)),
      core_(*port_, ApplicationTitle(QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString())) {
  Application = this;
  // The main window's close is the one way out (Terminate); Qt is not to end the program
  // on its own when a window goes away.
  setQuitOnLastWindowClosed(false);
  setWindowIcon(QIcon(QStringLiteral(":/icons/tramelka.png")));
  setDesktopFileName(QStringLiteral("tramelka"));
  installNativeEventFilter(&windowGone_);
}

void TApplication::Initialize() {
  AddFontSubstitutes();
  LoadQtTranslation(*this);
}

TApplication::~TApplication() {
  // The windows go before the application object they belong to.
  for (const QPointer<QWidget>& form : std::as_const(forms_)) {
    delete form.data();
  }
  Application = nullptr;
}

void TApplication::Adopt(QWidget* form) {
  forms_.append(form);
  if (mainForm_.isNull()) {
    mainForm_ = form;
    // The task-bar entry of the program carries the application title; the window's own
    // title bar keeps the caption from its stored layout.
    form->setWindowIconText(Title());
  }
}

namespace {

// The X11 protocol's DestroyNotify event, as the display connection hands it over.
constexpr std::uint8_t kDestroyNotify = 17;
struct DestroyNotifyEvent {
  std::uint8_t responseType;  // the event code; the top bit marks one sent by a client
  std::uint8_t pad;
  std::uint16_t sequence;
  std::uint32_t event;
  std::uint32_t window;
};

}  // namespace

// A window destroyed by another program (xdotool windowclose, a window manager's kill)
// sends no close request: Qt lets the window go and the program would run on with no
// window. For the main window this is taken as a close: a run goes on to its end, then
// the program ends.
bool TApplication::WindowGoneFilter::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t" || message == nullptr) {
    return false;
  }
  const auto* event = static_cast<const DestroyNotifyEvent*>(message);
  QWidget* form = app_.mainForm_.data();
  if ((event->responseType & 0x7F) == kDestroyNotify && form != nullptr &&
      form->testAttribute(Qt::WA_WState_Created) && event->window == form->internalWinId()) {
    app_.Terminate();
  }
  return false;
}

void TApplication::Run() {
  if (mainForm_.isNull()) {
    return;
  }
  mainForm_->show();
  if (!Terminated()) {
    exec();
  }
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  bool handled = false;
  core_.Dispatch([&] { handled = QApplication::notify(receiver, event); });
  return handled;
}

}  // namespace tramelka::qt
