#include "ui/UnitFormMain.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include <cstdint>

#include "job/ProcessFile.h"
#include "ui/Application.h"

namespace tramelka {

TFormMain* FormMain = nullptr;

TFormMain::TFormMain(QWidget* owner)
    : TForm(staticMetaObject, QStringLiteral(":/layout/UnitFormMain.ui"), owner),
      ButtonOpen(Component<QPushButton>("ButtonOpen")),
      ButtonClear(Component<QPushButton>("ButtonClear")),
      ButtonExecute(Component<QPushButton>("ButtonExecute")),
      ButtonQuit(Component<QPushButton>("ButtonQuit")),
      OpenDialog(Component<TOpenDialog>("OpenDialog")),
      ListBox(Component<TListBox>("ListBox")),
      ProgressBar(Component<TProgressBar>("ProgressBar")) {
  setAcceptDrops(true);
}

void TFormMain::ButtonOpenClick(QObject* /*Sender*/) {
  OpenDialog->Execute();
  // A cancelled showing leaves the result list empty.
  for (const QString& path : std::as_const(OpenDialog->Files)) {
    ListBox->Append(path);
  }
}

void TFormMain::ButtonClearClick(QObject* /*Sender*/) { ListBox->clear(); }

void TFormMain::ButtonExecuteClick(QObject* /*Sender*/) {
  // The disabled buttons are what keeps the commands from being entered again while rows
  // are reported and the window is serviced.
  SetButtonsEnabled(false);
  running_ = true;
  ProgressBar->HoldDisplay(true);
  pacer_ = std::make_unique<PaintPacer>(*this, [this] { ProgressBar->ShowPosition(); });
  const auto closingSteps = [this] {
    // What the user did while the window was not serviced (during the last file's save,
    // say) is still waiting: a click on a grey button there must not start anything once
    // the button is enabled again. It is handled now, while the buttons are disabled and
    // drops refused, which drops it; sync() first collects what the display server has.
    QGuiApplication::sync();
    pacer_.reset();
    ProgressBar->HoldDisplay(false);
    running_ = false;
    ListBox->setCurrentRow(-1);
    ProgressBar->SetPosition(0);
    SetButtonsEnabled(true);
  };
  QString path;
  try {
    // The count is read anew for every entry.
    for (int i = 0; i < ListBox->count(); ++i) {
      path = ListBox->item(i)->text();
      ListBox->setCurrentRow(i);
      ListBox->scrollToItem(ListBox->item(i));
      ProcessFile(QFile::encodeName(path).toStdString());
    }
  } catch (...) {
    // The run ends at the failing entry; the window is at rest again before the error is
    // shown, and by then nothing is selected, so the error takes the file's name along.
    closingSteps();
    throw FileFailure{std::current_exception(), path};
  }
  closingSteps();
}

void TFormMain::ButtonQuitClick(QObject* /*Sender*/) { close(); }

void TFormMain::ProcessFile(const std::string& path) {
  const HeightNotification onHeight = [this](std::int32_t height) { ProgressBar->SetMax(height); };
  const RowNotification onRow = [this](std::int32_t row) {
    ProgressBar->SetPosition(row);
    // The window is serviced here, once a row, and nowhere else during a run; it paints
    // once a frame. Painting for every row, 2000 files of 64 x 64 took 3.6 times as long
    // as tramelka-cli (bench/run --window).
    if (pacer_) {
      pacer_->Service();
    } else {
      QCoreApplication::processEvents();
    }
  };
  if (job_) {
    job_(path, onHeight, onRow);
  } else {
    tramelka::ProcessFile(path, onHeight, onRow);
  }
}

void TFormMain::ListFiles(const QStringList& paths) {
  for (const QString& path : paths) {
    ListBox->Append(path);
  }
}

QStringList TFormMain::DroppedFiles(const QMimeData* data) const {
  QStringList files;
  if (running_ || data == nullptr) {
    return files;
  }
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) {
      files.append(url.toLocalFile());
    }
  }
  return files;
}

void TFormMain::dragEnterEvent(QDragEnterEvent* event) {
  if (!DroppedFiles(event->mimeData()).isEmpty()) {
    event->acceptProposedAction();
  }
}

void TFormMain::dragMoveEvent(QDragMoveEvent* event) {
  if (!DroppedFiles(event->mimeData()).isEmpty()) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void TFormMain::dropEvent(QDropEvent* event) {
  const QStringList files = DroppedFiles(event->mimeData());
  if (files.isEmpty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  ListFiles(files);
}

void TFormMain::SetButtonsEnabled(bool enabled) {
  for (QPushButton* button : {ButtonOpen, ButtonClear, ButtonExecute, ButtonQuit}) {
    button->setEnabled(enabled);
  }
}

}  // namespace tramelka
