#pragma once
// The main window: a list of BMP files and the commands to add to it, clear it, mark every
// file on it with the grid, and quit.

#include <QPushButton>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "job/ProcessFile.h"
#include "ui/Controls.h"
#include "ui/Form.h"
#include "ui/OpenDialog.h"
#include "ui/PaintPacer.h"

namespace tramelka {

class TFormMain : public TForm {
  Q_OBJECT

 public:
  explicit TFormMain(QWidget* owner = nullptr);

  // The components, as the stored layout creates them.
  QPushButton* const ButtonOpen;
  QPushButton* const ButtonClear;
  QPushButton* const ButtonExecute;
  QPushButton* const ButtonQuit;
  TOpenDialog* const OpenDialog;
  TListBox* const ListBox;
  TProgressBar* const ProgressBar;

 public slots:
  // Bound to the buttons' clicks by name in the stored layout.
  void ButtonOpenClick(QObject* Sender);
  void ButtonClearClick(QObject* Sender);
  void ButtonExecuteClick(QObject* Sender);
  void ButtonQuitClick(QObject* Sender);

 public:
  // Marks one file, with the progress bar following its rows.
  void ProcessFile(const std::string& path);

  // The job a run hands each file to, with the answers to its notifications: the grid
  // library's ProcessFile unless a test gives another.
  using Job = std::function<void(const std::string& path, const HeightNotification& onHeight,
                                 const RowNotification& onRow)>;
  void SetJob(Job job) { job_ = std::move(job); }

  // Appends full paths to the list, in order: the files named on the command line.
  void ListFiles(const QStringList& paths);

 protected:
  // Files dropped on the window (from a file manager) are listed as the open dialog would
  // list them; folders and anything that is not a file are passed over, and nothing is
  // taken during a run.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void SetButtonsEnabled(bool enabled);
  // The files of a drop that the list takes.
  QStringList DroppedFiles(const QMimeData* data) const;

  bool running_ = false;
  Job job_;
  // While a run goes on, the window paints once a frame however often it is serviced.
  std::unique_ptr<PaintPacer> pacer_;
};

// The one main window, set while it exists.
extern TFormMain* FormMain;

}  // namespace tramelka
