#include "ui/qt/UnitFormMain.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include <filesystem>
#include <system_error>
#include <utility>

#include "ui_UnitFormMain.h"
#include "window/FormMainLayout.h"
#include "window/DroppedFiles.h"
#include "window/OpenDialog.h"

namespace tramelka::qt {

TFormMain* FormMain = nullptr;

namespace {

std::unique_ptr<::Ui::TFormMain> BuiltLayout(TForm* form) {
  auto layout = std::make_unique<::Ui::TFormMain>();
  layout->setupUi(form);
  return layout;
}

}  // namespace

class TFormMain::Port final : public WindowPort {
 public:
  explicit Port(TFormMain& form) : form_(form) {}

  std::size_t EntryCount() override { return static_cast<std::size_t>(form_.ListBox->count()); }
  std::string Entry(std::size_t index) override { return form_.ListBox->Path(static_cast<int>(index)); }
  void AppendEntry(const std::string& path) override { form_.ListBox->Append(path); }
  void SelectEntry(std::size_t index) override {
    const int row = static_cast<int>(index);
    form_.ListBox->setCurrentRow(row);
    form_.ListBox->scrollToItem(form_.ListBox->item(row));
  }
  void ClearSelection() override { form_.ListBox->setCurrentRow(-1); }
  void SetProgressMax(std::int32_t max) override { form_.ProgressBar->SetMax(max); }
  void SetProgressPosition(std::int32_t position) override { form_.ProgressBar->SetPosition(position); }
  void SetCommandEnabled(Command command, bool enabled) override {
    form_.findChild<QWidget*>(QString::fromUtf8(CommandComponent(kFormMain, command).name), Qt::FindDirectChildrenOnly)
        ->setEnabled(enabled);
  }
  void ServiceMessages() override {
    // Painting for every row, 2000 files of 64 x 64 took 3.6 times as long as tramelka-cli
    // (bench/run --window); during a run the window paints once a frame.
    if (form_.pacer_) {
      form_.pacer_->Service();
    } else {
      QCoreApplication::processEvents();
    }
  }
  void RunBegins() override {
    form_.ProgressBar->HoldDisplay(true);
    form_.pacer_ = std::make_unique<PaintPacer>(form_, [this] { form_.ProgressBar->ShowPosition(); });
  }
  void RunEnds() override {
    // What the user did while the window was not serviced (during the last file's save,
    // say) is still waiting: a click on a grey button there must not start anything once
    // the button is enabled again. It is handled now, while the buttons are disabled and
    // drops refused, which drops it; sync() first collects what the display server has.
    QGuiApplication::sync();
    form_.pacer_.reset();
    form_.ProgressBar->HoldDisplay(false);
  }

 private:
  TFormMain& form_;
};

TFormMain::TFormMain(QWidget* owner)
    : TForm(owner),
      layout_(BuiltLayout(this)),
      ButtonOpen(layout_->ButtonOpen),
      ButtonClear(layout_->ButtonClear),
      ButtonExecute(layout_->ButtonExecute),
      ButtonQuit(layout_->ButtonQuit),
      OpenDialog(new TOpenDialog(kOpenDialogSettings, this)),
      ListBox(layout_->ListBox),
      ProgressBar(layout_->ProgressBar),
      port_(std::make_unique<Port>(*this)),
      run_(*port_) {
  OpenDialog->setObjectName(QStringLiteral("OpenDialog"));
  // Qt's layout format binds a click to a handler that takes nothing, and these take the
  // button clicked: the four are bound here, by name, and a misspelt one does not build.
  BindClick(ButtonOpen, &TFormMain::ButtonOpenClick);
  BindClick(ButtonClear, &TFormMain::ButtonClearClick);
  BindClick(ButtonExecute, &TFormMain::ButtonExecuteClick);
  BindClick(ButtonQuit, &TFormMain::ButtonQuitClick);
  Arrange();
  setAcceptDrops(true);
}

TFormMain::~TFormMain() = default;

void TFormMain::ButtonOpenClick(QObject* /*Sender*/) { OpenDialog->OpenFiles(*port_); }

void TFormMain::ButtonClearClick(QObject* /*Sender*/) { ListBox->clear(); }

void TFormMain::ButtonExecuteClick(QObject* /*Sender*/) { run_.Execute(); }

void TFormMain::ButtonQuitClick(QObject* /*Sender*/) { close(); }

void TFormMain::ListFiles(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    ListBox->Append(path);
  }
}

std::vector<std::string> TFormMain::DroppedFiles(const QMimeData* data) const {
  if (data == nullptr) {
    return {};
  }
  std::vector<std::string> paths;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) {
      // The path's bytes as the file manager sent them: a name that is not valid UTF-8
      // stays percent-encoded in the URL, where its text would have lost it.
      paths.push_back(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString());
    }
  }
  return tramelka::DroppedFiles(paths, Running(), [](const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
  });
}

void TFormMain::dragEnterEvent(QDragEnterEvent* event) {
  if (!DroppedFiles(event->mimeData()).empty()) {
    event->acceptProposedAction();
  }
}

void TFormMain::dragMoveEvent(QDragMoveEvent* event) {
  if (!DroppedFiles(event->mimeData()).empty()) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void TFormMain::dropEvent(QDropEvent* event) {
  const std::vector<std::string> files = DroppedFiles(event->mimeData());
  if (files.empty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  ListFiles(files);
}

}  // namespace tramelka::qt
