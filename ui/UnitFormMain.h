#pragma once
// The main window: a list of BMP files and the commands to add to it, clear it, mark every
// file on it with the grid, and quit.

#include <QPushButton>

#include <string>

#include "ui/Controls.h"
#include "ui/Form.h"
#include "ui/OpenDialog.h"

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

 private:
  void SetButtonsEnabled(bool enabled);
};

// The one main window, set while it exists.
extern TFormMain* FormMain;

}  // namespace tramelka
