#pragma once
// The main window: a list of BMP files and the commands to add to it, clear it, mark every
// file on it with the grid, and quit. Built from its stored layout (UnitFormMain.ui,
// compiled by uic); its commands are window/'s, run over this window as their WindowPort.

#include <QPushButton>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

#include "ui/qt/Controls.h"
#include "ui/qt/Form.h"
#include "ui/qt/OpenDialog.h"
#include "ui/qt/PaintPacer.h"
#include "window/WindowPort.h"
#include "window/WindowRun.h"

namespace Ui {
class TFormMain;
}

namespace tramelka::qt {

class TFormMain : public TForm {
  Q_OBJECT

  // uic's code from the stored layout; built first of all, so that the components exist
  // when the fields below take them.
  std::unique_ptr<::Ui::TFormMain> layout_;

 public:
  explicit TFormMain(QWidget* owner = nullptr);
  ~TFormMain() override;

  // The components, as the stored layout creates them.
  QPushButton* const ButtonOpen;
  QPushButton* const ButtonClear;
  QPushButton* const ButtonExecute;
  QPushButton* const ButtonQuit;
  TOpenDialog* const OpenDialog;
  TListBox* const ListBox;
  TProgressBar* const ProgressBar;

 public slots:
  // The buttons' click handlers, each bound to its button by name in the constructor.
  void ButtonOpenClick(QObject* Sender);
  void ButtonClearClick(QObject* Sender);
  void ButtonExecuteClick(QObject* Sender);
  void ButtonQuitClick(QObject* Sender);

 public:
  // What a run hands the list to: the pipelined marking unless a test gives another.
  using Batch = WindowRun::Batch;
  void SetBatch(Batch batch) { run_.SetBatch(std::move(batch)); }

  // Appends full paths to the list, in order, each in the bytes given: the files named on
  // the command line.
  void ListFiles(const std::vector<std::string>& paths);

 protected:
  // Files dropped on the window (from a file manager) are listed as the open dialog would
  // list them; folders and anything that is not a file are passed over, and nothing is
  // taken during a run.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // The files of a drop that the list takes, in their bytes.
  std::vector<std::string> DroppedFiles(const QMimeData* data) const;

  // The window as window/ sees it, in Qt's calls (UnitFormMain.cpp).
  class Port;
  std::unique_ptr<Port> port_;
  WindowRun run_;
  // While a run goes on, the window paints once a frame however often it is serviced: the
  // pacer lives exactly as long as the run, from RunBegins to the end of RunEnds.
  std::unique_ptr<PaintPacer> pacer_;
  bool Running() const { return pacer_ != nullptr; }
};

// The one main window, set while it exists.
extern TFormMain* FormMain;

}  // namespace tramelka::qt
