/*
 * Shows an open-file dialog and keeps its outcome. Execute turns the stored settings into a
 * request, converting filter text and folder on the way, and hands it to the current chooser;
 * QtFileChooser answers by running a modal QFileDialog. The accepted paths replace Files, and the
 * first becomes the next showing's starting name.
 */
#include "ui/OpenDialog.h"

#include <QAbstractItemView>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>

namespace tramelka {

std::optional<QStringList> QtFileChooser::Choose(const Request& request, QWidget* parent) {
  QFileDialog dialog(parent);
  // Qt's own dialog rather than the desktop's: only it can be made to take a typed name
  // of a file that does not exist together with a choice of several files.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setNameFilters(request.nameFilters);
  if (!request.folder.isEmpty()) {
    dialog.setDirectory(request.folder);
  }
  if (request.fileMustExist) {
    dialog.setFileMode(request.multiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  } else {
    dialog.setFileMode(QFileDialog::AnyFile);
    if (request.multiSelect) {
      // AnyFile lets a name be typed freely but selects one file in the folder views; the
      // views themselves can hold several, and selectedFiles() then returns them all.
      for (const char* view : {"listView", "treeView"}) {
        // The views are looked up by the object names Qt gives them; if one is absent, its
        // selection mode is simply left alone.
        if (auto* v = dialog.findChild<QAbstractItemView*>(QLatin1String(view))) {
          v->setSelectionMode(QAbstractItemView::ExtendedSelection);
        }
      }
    }
  }
  dialog.setSizeGripEnabled(request.resizable);
  // Must follow setDirectory: a full path, such as Execute passes after an accepted showing, also
  // moves the dialog to that file's folder.
  if (!request.startName.isEmpty()) {
    dialog.selectFile(request.startName);
  }
  if (dialog.exec() != QDialog::Accepted) {
    return std::nullopt;
  }
  return dialog.selectedFiles();
}

bool TOpenDialog::Execute() {
  Files.clear();
  FileChooser::Request request;
  request.nameFilters = NameFilters(Filter);
  request.folder = LocalFolder(InitialDir);
  // An empty or nonexistent folder is cleared, so the chooser picks where to open.
  if (!QFileInfo(request.folder).isDir()) {
    request.folder.clear();
  }
  request.startName = FileName;
  request.multiSelect = Options.testFlag(ofAllowMultiSelect);
  request.resizable = Options.testFlag(ofEnableSizing);
  request.fileMustExist = Options.testFlag(ofFileMustExist);
  std::optional<QStringList> chosen = chooser_->Choose(request, qobject_cast<QWidget*>(parent()));
  // On cancel Files stays empty, while FileName keeps its earlier value.
  if (!chosen) {
    return false;
  }
  Files = *std::move(chosen);
  if (!Files.isEmpty()) {
    FileName = Files.first();
  }
  return true;
}

QStringList NameFilters(const QString& filter) {
  QStringList filters;
  const QStringList parts = filter.split(u'|');
  // A last description without patterns is dropped, and an empty filter gives an empty list.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString& description = parts[i];
    const QString patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts).join(u' ');
    if (description.endsWith(u'(' + patterns + u')')) {
      filters.append(description);
    } else {
      filters.append(description + QStringLiteral(" (") + patterns + u')');
    }
  }
  return filters;
}

QString LocalFolder(const QString& stored) {
  static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:[\\\\/]"));
  if (!drive.match(stored).hasMatch()) {
    return stored;
  }
  QString rest = stored.mid(3);
  rest.replace(u'\\', u'/');
  // The name must end at a slash or the end of the text, so "Program Files Extra" does not match.
  static const QRegularExpression programFiles(QStringLiteral("^program files( \\(x86\\))?(/|$)"),
                                               QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch match = programFiles.match(rest);
  if (!match.hasMatch()) {
    return {};
  }
  // "C:\Program Files\Foo\" is "Program Files/Foo/" by now; cutting the match leaves "Foo/", and
  // the result is "/opt/Foo".
  rest = rest.mid(match.capturedLength());
  while (rest.endsWith(u'/')) {
    rest.chop(1);
  }
  return rest.isEmpty() ? QStringLiteral("/opt") : QStringLiteral("/opt/") + rest;
}

}  // namespace tramelka
