#pragma once
// The open-file dialog behind "ファイルを開く": Qt's file dialog under the rules of
// window/OpenDialog.h, which keeps the starting name between showings and the paths
// chosen in the last showing.

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

#include "window/OpenDialog.h"

class QWidget;

namespace tramelka::qt {

// One showing of a file dialog. The dialog gets one; tests give it their own.
class FileChooser {
 public:
  struct Request {
    QStringList nameFilters;  // in Qt's form: "BMP ファイル (*.bmp)"
    QString folder;           // where to open; empty leaves it to the dialog
    QString startName;        // the name field's first content; empty at first
    bool multiSelect = false;
    bool resizable = false;
    bool fileMustExist = false;
  };
  virtual ~FileChooser() = default;
  // The chosen files as full paths, in the dialog's order; nothing when cancelled.
  virtual std::optional<QStringList> Choose(const Request& request, QWidget* parent) = 0;
};

// Qt's own file dialog, modal over `parent`.
class QtFileChooser final : public FileChooser {
 public:
  std::optional<QStringList> Choose(const Request& request, QWidget* parent) override;
};

class TOpenDialog : public QObject, private FileDialogPort {
  Q_OBJECT

 public:
  // A dialog with the stored `settings`, owned by the window `owner`.
  TOpenDialog(const OpenDialogSettings& settings, QObject* owner = nullptr);

  // Pairs of description and patterns, all separated by "|"; patterns separated by ";".
  QString Filter;
  // The folder offered at the first showing, as stored (see LocalFolder).
  QString InitialDir;
  // OpenDialogSettings::Option flags; Qt's dialog never has a read-only box, so
  // ofHideReadOnly needs nothing here.
  unsigned Options;

  // The starting name of the next showing, in the bytes the job is given.
  const std::string& FileName() const { return state_.FileName; }

  // The command behind "ファイルを開く": shows the dialog and appends what was chosen.
  void OpenFiles(WindowPort& window) { tramelka::OpenFiles(state_, *this, window); }

  // Replaces the dialog that is shown; the object does not take ownership.
  void SetChooser(FileChooser& chooser) { chooser_ = &chooser; }

 private:
  std::optional<std::vector<std::string>> Show(const std::string& startName) override;

  OpenDialogState state_;
  QtFileChooser qtChooser_;
  FileChooser* chooser_ = &qtChooser_;
};

// "desc|*.a;*.b|desc2|*.c" as Qt's name filters: {"desc (*.a *.b)", "desc2 (*.c)"}; a
// description that already ends in its patterns in parentheses is taken as it is.
QStringList NameFilters(const QString& filter);

// The folder on this system that a stored folder stands for. A folder under a drive's
// "Program Files" (or "Program Files (x86)") is the same folder under /opt, where software
// from outside the distribution is installed; any other drive-letter folder has no
// counterpart and gives an empty string. A folder in this system's own form is kept.
QString LocalFolder(const QString& stored);

}  // namespace tramelka::qt
