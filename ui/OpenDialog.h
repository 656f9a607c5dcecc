#pragma once
// The open-file dialog behind "ファイルを開く": its settings, the starting name it keeps
// between showings and the paths chosen in the last showing.

#include <QFlags>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace tramelka {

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

class TOpenDialog : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString Filter MEMBER Filter)
  Q_PROPERTY(QString InitialDir MEMBER InitialDir)

 public:
  enum TOpenOption {
    ofHideReadOnly = 0x1,      // no read-only check box (Qt's dialog never has one)
    ofAllowMultiSelect = 0x2,  // several files at once
    ofEnableSizing = 0x4,      // the dialog can be resized, with a size grip
    ofFileMustExist = 0x8,     // without it, a typed name of a missing file is taken
  };
  Q_DECLARE_FLAGS(TOpenOptions, TOpenOption)
  Q_FLAG(TOpenOptions)
  Q_PROPERTY(TOpenOptions Options READ GetOptions WRITE SetOptions)

  explicit TOpenDialog(QObject* owner = nullptr) : QObject(owner) {}

  // Pairs of description and patterns, all separated by "|"; patterns separated by ";".
  QString Filter;
  // The folder offered at the first showing, as stored (see LocalFolder).
  QString InitialDir;
  TOpenOptions Options;
  // The starting name of the next showing: the first path of the last accepted one.
  QString FileName;
  // The full paths chosen in the last showing; emptied at the start of every showing.
  QStringList Files;

  // Shows the dialog; true when it was accepted.
  bool Execute();

  // Replaces the dialog that is shown; the object does not take ownership.
  void SetChooser(FileChooser& chooser) { chooser_ = &chooser; }

 private:
  TOpenOptions GetOptions() const { return Options; }
  void SetOptions(TOpenOptions options) { Options = options; }

  QtFileChooser qtChooser_;
  FileChooser* chooser_ = &qtChooser_;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TOpenDialog::TOpenOptions)

// "desc|*.a;*.b|desc2|*.c" as Qt's name filters: {"desc (*.a *.b)", "desc2 (*.c)"}; a
// description that already ends in its patterns in parentheses is taken as it is.
QStringList NameFilters(const QString& filter);

// The folder on this system that a stored folder stands for. A folder under a drive's
// "Program Files" (or "Program Files (x86)") is the same folder under /opt, where software
// from outside the distribution is installed; any other drive-letter folder has no
// counterpart and gives an empty string. A folder in this system's own form is kept.
QString LocalFolder(const QString& stored);

}  // namespace tramelka
