#include "ui/UnitFormMain.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdint>

#include "grid/ProcessFile.h"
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
      ProgressBar(Component<TProgressBar>("ProgressBar")) {}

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
  const auto closingSteps = [this] {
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
  tramelka::ProcessFile(
      path, [this](std::int32_t height) { ProgressBar->SetMax(height); },
      [this](std::int32_t row) {
        ProgressBar->SetPosition(row);
        // The window is serviced here, once a row, and nowhere else during a run.
        QCoreApplication::processEvents();
      });
}

void TFormMain::SetButtonsEnabled(bool enabled) {
  for (QPushButton* button : {ButtonOpen, ButtonClear, ButtonExecute, ButtonQuit}) {
    button->setEnabled(enabled);
  }
}

}  // namespace tramelka
