#include "ui/qt/OpenDialog.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

namespace tramelka::qt {

namespace {

// Qt's file dialog, taking as chosen what its name field shows: the names typed there, or
// those of the files picked in the folder view, which Qt writes there. Qt's own choice
// prefers the view's selection, so that of three typed names the one of a missing file
// was dropped (the other two are selected as they are typed), and with a folder among
// the picked files it opened the folder and then took the names in there.
class OpenFileDialog final : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;

  // The full paths taken when the dialog was accepted.
  const QStringList& Chosen() const { return chosen_; }

  void accept() override {
    auto* nameEdit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QStringList paths;
    if (nameEdit != nullptr && !nameEdit->text().isEmpty()) {
      for (const QString& name : TypedNames(nameEdit->text())) {
        paths.append(InFolder(name));
      }
    } else {
      paths = selectedFiles();  // a folder picked in the view
    }
    QStringList files;
    QStringList folders;
    for (const QString& path : std::as_const(paths)) {
      (QFileInfo(path).isDir() ? folders : files).append(path);
    }
    if (files.isEmpty()) {
      // One folder alone is opened, as Qt's dialog does; several are passed over.
      if (folders.size() == 1) {
        setDirectory(QDir::cleanPath(folders.first()));
        if (nameEdit != nullptr) {
          nameEdit->clear();
        }
        // The folder stays selected in the views otherwise, and the next name typed would
        // be taken as that folder.
        for (auto* view : findChildren<QAbstractItemView*>()) {
          view->clearSelection();
        }
      }
      return;
    }
    chosen_ = files;
    QDialog::accept();
  }

 private:
  // The names in the name field: several as "a.bmp" "b.bmp", else the whole text as one.
  static QStringList TypedNames(const QString& text) {
    if (!text.contains(u'"')) {
      return {text};
    }
    QStringList names;
    const QStringList parts = text.split(u'"');
    for (qsizetype i = 1; i < parts.size(); i += 2) {
      if (!parts[i].isEmpty()) {
        names.append(parts[i]);
      }
    }
    return names;
  }

  // A typed name as a full path: as it is when it is one, else in the folder shown (a
  // leading ~ is the home folder, as in Qt's dialog).
  QString InFolder(const QString& name) const {
    if (name == u"~" || name.startsWith(QStringLiteral("~/"))) {
      return QDir::homePath() + name.mid(1);
    }
    if (QDir::isAbsolutePath(name)) {
      return name;
    }
    const QString folder = directory().absolutePath();
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
  }

  QStringList chosen_;
};

// Qt's file dialog reads its folder history and view settings from the user's
// QtProject.conf when made and writes them back when it goes; the program keeps nothing
// between runs, so while one of these lives they go to a folder of its own, removed after.
class SettingsSetAside {
 public:
  SettingsSetAside() {
    if (folder_.isValid()) {
      for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope, folder_.path());
      }
    }
  }
  SettingsSetAside(const SettingsSetAside&) = delete;
  SettingsSetAside& operator=(const SettingsSetAside&) = delete;

 private:
  QTemporaryDir folder_;
};

}  // namespace

std::optional<QStringList> QtFileChooser::Choose(const Request& request, QWidget* parent) {
  const SettingsSetAside settings;
  OpenFileDialog dialog(parent);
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
      // views themselves can hold several, and their names then fill the name field.
      for (const char* view : {"listView", "treeView"}) {
        if (auto* v = dialog.findChild<QAbstractItemView*>(QLatin1String(view))) {
          v->setSelectionMode(QAbstractItemView::ExtendedSelection);
        }
      }
    }
  }
  dialog.setSizeGripEnabled(request.resizable);
  if (!request.startName.isEmpty()) {
    dialog.selectFile(request.startName);
  }
  if (dialog.exec() != QDialog::Accepted) {
    return std::nullopt;
  }
  return dialog.Chosen();
}

TOpenDialog::TOpenDialog(const OpenDialogSettings& settings, QObject* owner)
    : QObject(owner),
      Filter(QString::fromUtf8(settings.filter.data(), static_cast<qsizetype>(settings.filter.size()))),
      InitialDir(QString::fromUtf8(settings.initialDir.data(), static_cast<qsizetype>(settings.initialDir.size()))),
      Options(settings.options) {}

std::optional<std::vector<std::string>> TOpenDialog::Show(const std::string& startName) {
  FileChooser::Request request;
  request.nameFilters = NameFilters(Filter);
  request.folder = LocalFolder(InitialDir);
  if (!QFileInfo(request.folder).isDir()) {
    request.folder.clear();
  }
  request.startName = QFile::decodeName(QByteArray::fromStdString(startName));
  request.multiSelect = (Options & OpenDialogSettings::ofAllowMultiSelect) != 0;
  request.resizable = (Options & OpenDialogSettings::ofEnableSizing) != 0;
  request.fileMustExist = (Options & OpenDialogSettings::ofFileMustExist) != 0;
  const std::optional<QStringList> chosen = chooser_->Choose(request, qobject_cast<QWidget*>(parent()));
  if (!chosen) {
    return std::nullopt;
  }
  std::vector<std::string> files;
  files.reserve(static_cast<std::size_t>(chosen->size()));
  for (const QString& path : *chosen) {
    files.push_back(QFile::encodeName(path).toStdString());
  }
  return files;
}

QStringList NameFilters(const QString& filter) {
  QStringList filters;
  const QStringList parts = filter.split(u'|');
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
  static const QRegularExpression programFiles(QStringLiteral("^program files( \\(x86\\))?(/|$)"),
                                               QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch match = programFiles.match(rest);
  if (!match.hasMatch()) {
    return {};
  }
  rest = rest.mid(match.capturedLength());
  while (rest.endsWith(u'/')) {
    rest.chop(1);
  }
  return rest.isEmpty() ? QStringLiteral("/opt") : QStringLiteral("/opt/") + rest;
}

}  // namespace tramelka::qt
