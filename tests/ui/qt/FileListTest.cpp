// The file list and the batch run: what the open dialog adds, clearing, and runs that
// succeed, fail at an entry, are empty or are closed while in progress, with the state of
// the window while the job reports its rows.

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include <sys/stat.h>

#include "support/BmpBuilder.h"
#include "support/OneAtATime.h"
#include "job/ProcessFile.h"
#include "core/Exceptions.h"
#include "files/FileSystem.h"
#include "ui/qt/CommandLine.h"
#include "ui/qt/OpenDialog.h"
#include "ui/qt/UnitFormMain.h"
#include "UiTest.h"

using namespace tramelka;
using namespace tramelka::qt;

using Answers = QList<std::optional<QStringList>>;

namespace {

// Answers each showing of the dialog with the next of its answers (nothing: cancelled).
class ScriptedChooser final : public FileChooser {
 public:
  Answers answers;
  QList<Request> requests;
  std::optional<QStringList> Choose(const Request& request, QWidget*) override {
    requests.append(request);
    return answers.takeFirst();
  }
};

// Counts the paints of the widgets it watches.
class PaintCounter final : public QObject {
 public:
  int count = 0;
  int barShown = 0;  // the furthest position the progress bar was painted with
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      ++count;
      if (auto* bar = qobject_cast<QProgressBar*>(watched)) {
        barShown = std::max(barShown, bar->value());
      }
    }
    return false;
  }
};

// The window as the job's row notification finds it.
struct Sample {
  int row;  // the selected entry
  int position;
  int max;
  bool anyButtonEnabled;
  friend bool operator==(const Sample&, const Sample&) = default;
};

char* toString(const Sample& s) {
  return QTest::toString(QStringLiteral("{entry %1, position %2 of %3%4}")
                             .arg(s.row)
                             .arg(s.position)
                             .arg(s.max)
                             .arg(s.anyButtonEnabled ? QStringLiteral(", a button enabled") : QString()));
}

bool AnyButtonEnabled() {
  return FormMain->ButtonOpen->isEnabled() || FormMain->ButtonClear->isEnabled() ||
         FormMain->ButtonExecute->isEnabled() || FormMain->ButtonQuit->isEnabled();
}

bool AllButtonsEnabled() {
  return FormMain->ButtonOpen->isEnabled() && FormMain->ButtonClear->isEnabled() &&
         FormMain->ButtonExecute->isEnabled() && FormMain->ButtonQuit->isEnabled();
}

// The window is at rest: the closing steps of a run are done.
bool AtRest() {
  return AllButtonsEnabled() && FormMain->ListBox->currentRow() == -1 &&
         FormMain->ListBox->selectedItems().isEmpty() && FormMain->ProgressBar->value() == 0;
}

QStringList Entries() {
  QStringList entries;
  for (int i = 0; i < FormMain->ListBox->count(); ++i) {
    entries.append(FormMain->ListBox->item(i)->text());
  }
  return entries;
}

// A file of `height` rows (0: an empty, zero-byte file) in `dir`; its path.
QString MakeImage(const QTemporaryDir& dir, const QString& name, int height) {
  const QString path = dir.filePath(name);
  if (height == 0) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) ? path : QString();
  }
  return test::WriteBmp(path, 20, height) ? path : QString();
}

QByteArray ToBytes(const std::vector<std::uint8_t>& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

QString BackupOf(const QString& path) { return path.left(path.lastIndexOf(u'.')) + QStringLiteral(".bak"); }

// The marked file at `path` holds its backup's picture with the grid lightened.
bool MarkedFromBackup(const QString& path) {
  const QImage before(BackupOf(path), "BMP");
  const QImage after(path, "BMP");
  if (before.isNull() || after.size() != before.size()) {
    return false;
  }
  for (int y = 0; y < after.height(); ++y) {
    for (int x = 0; x < after.width(); ++x) {
      const QColor b = before.pixelColor(x, y);
      const QColor a = after.pixelColor(x, y);
      const bool grid = x % 8 == 0 || y % 8 == 0;
      const QColor expected = grid ? QColor(test::Lightened(b.red()), test::Lightened(b.green()), test::Lightened(b.blue())) : b;
      if (a.rgb() != expected.rgb()) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

class FileListTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    test::App().Reset();
    Application->CreateForm(FormMain);
    FormMain->show();
    QVERIFY(QTest::qWaitForWindowExposed(FormMain));
  }
  void cleanup() { delete FormMain; }

  void openDialog_data() {
    QTest::addColumn<Answers>("answers");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("startNames");  // the name each showing starts with
    QTest::newRow("cancelled appends nothing") << Answers{std::nullopt} << QStringList{"/old.bmp"} << QStringList{""};
    QTest::newRow("three files after the entries, in the dialog's order")
        << Answers{QStringList{"/p/c.bmp", "/p/a.bmp", "/p/b.bmp"}}
        << QStringList{"/old.bmp", "/p/c.bmp", "/p/a.bmp", "/p/b.bmp"} << QStringList{""};
    QTest::newRow("next showing starts at the first path last accepted")
        << Answers{QStringList{"/p/a.bmp", "/p/b.bmp"}, std::nullopt, QStringList{"/q/d.bmp"}, std::nullopt}
        << QStringList{"/old.bmp", "/p/a.bmp", "/p/b.bmp", "/q/d.bmp"}
        << QStringList{"", "/p/a.bmp", "/p/a.bmp", "/q/d.bmp"};
    QTest::newRow("the same file twice stands twice")
        << Answers{QStringList{"/p/a.bmp"}, QStringList{"/p/a.bmp"}}
        << QStringList{"/old.bmp", "/p/a.bmp", "/p/a.bmp"} << QStringList{"", "/p/a.bmp"};
  }
  void openDialog() {
    QFETCH(Answers, answers);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, startNames);
    ScriptedChooser chooser;
    chooser.answers = answers;
    FormMain->OpenDialog->SetChooser(chooser);
    FormMain->ListBox->Append(QStringLiteral("/old.bmp"));
    while (!chooser.answers.isEmpty()) {
      FormMain->ButtonOpen->click();
    }
    QCOMPARE(Entries(), entries);
    QCOMPARE(chooser.requests.size(), startNames.size());
    // Where the stored folder does not exist, the dialog is left to open where it would.
    const QString folder = QFileInfo(QStringLiteral("/opt/KRVO")).isDir() ? QStringLiteral("/opt/KRVO") : QString();
    for (qsizetype i = 0; i < chooser.requests.size(); ++i) {
      const FileChooser::Request& request = chooser.requests[i];
      QCOMPARE(request.startName, startNames[i]);
      // BMP first, which the dialog starts with.
      QCOMPARE(request.nameFilters, (QStringList{QStringLiteral("BMP ファイル (*.bmp)"), QStringLiteral("PNG ファイル (*.png)"),
                                                 QStringLiteral("すべての画像 (*.bmp *.png)")}));
      QCOMPARE(request.folder, folder);
      QVERIFY(request.multiSelect);
      QVERIFY(request.resizable);
      QVERIFY(!request.fileMustExist);
    }
    QVERIFY(test::App().box.shown.isEmpty());
  }

  void nameFilters_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("nameFilters");
    QTest::newRow("description that shows its pattern") << "BMP ファイル (*.bmp)|*.bmp" << QStringList{"BMP ファイル (*.bmp)"};
    QTest::newRow("description without its patterns") << "Bitmaps|*.bmp;*.dib" << QStringList{"Bitmaps (*.bmp *.dib)"};
    QTest::newRow("two filters") << "BMP|*.bmp|All|*.*" << QStringList{"BMP (*.bmp)", "All (*.*)"};
    QTest::newRow("empty") << "" << QStringList{};
  }
  void nameFilters() {
    QFETCH(QString, filter);
    QFETCH(QStringList, nameFilters);
    QCOMPARE(NameFilters(filter), nameFilters);
  }

  void localFolder_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("local");
    QTest::newRow("vendor folder under Program Files") << "C:\\Program Files\\KRVO" << "/opt/KRVO";
    QTest::newRow("Program Files (x86), other case") << "d:\\PROGRAM FILES (X86)\\KRVO\\Samples\\" << "/opt/KRVO/Samples";
    QTest::newRow("Program Files itself") << "C:\\Program Files" << "/opt";
    QTest::newRow("other drive folder") << "C:\\Users\\mika" << "";
    QTest::newRow("folder of this system") << "/srv/pictures" << "/srv/pictures";
    QTest::newRow("none") << "" << "";
  }
  void localFolder() {
    QFETCH(QString, stored);
    QFETCH(QString, local);
    QCOMPARE(LocalFolder(stored), local);
  }

  // Qt's own dialog, driven as a user would: names typed or picked in the folder view of a
  // folder holding a.bmp, b.bmp and a folder sub1, then its Open button.
  void qtFileDialog_data() {
    QTest::addColumn<QString>("typed");         // empty: accept what is there
    QTest::addColumn<QStringList>("clicked");   // names Ctrl+clicked in the folder view; "*": Ctrl+A
    QTest::addColumn<QString>("thenTyped");     // typed after a first Open that left the dialog up
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("startName");
    QTest::addColumn<QStringList>("chosen");
    QTest::newRow("typed name of a missing file")
        << "missing.bmp" << QStringList{} << "" << true << "" << QStringList{"missing.bmp"};
    QTest::newRow("several typed names")
        << "\"a.bmp\" \"b.bmp\"" << QStringList{} << "" << true << "" << QStringList{"a.bmp", "b.bmp"};
    QTest::newRow("several typed names, one of them missing")
        << "\"a.bmp\" \"nothere.bmp\" \"b.bmp\"" << QStringList{} << "" << true << ""
        << QStringList{"a.bmp", "nothere.bmp", "b.bmp"};
    QTest::newRow("typed full path") << "/elsewhere/x.bmp" << QStringList{} << "" << true << ""
                                     << QStringList{"/elsewhere/x.bmp"};
    QTest::newRow("several files picked in the folder view")
        << "" << QStringList{"a.bmp", "b.bmp"} << "" << true << "" << QStringList{"a.bmp", "b.bmp"};
    QTest::newRow("everything picked, a folder among the files")
        << "" << QStringList{"*"} << "" << true << "" << QStringList{"a.bmp", "b.bmp"};
    QTest::newRow("a folder typed alone is opened, and a name typed there is taken in it")
        << "sub1" << QStringList{} << "c.bmp" << true << "" << QStringList{"sub1/c.bmp"};
    QTest::newRow("start name accepted as it is")
        << "" << QStringList{} << "" << true << "b.bmp" << QStringList{"b.bmp"};
    QTest::newRow("cancelled") << "a.bmp" << QStringList{} << "" << false << "" << QStringList{};
  }
  void qtFileDialog() {
    QFETCH(QString, typed);
    QFETCH(QStringList, clicked);
    QFETCH(QString, thenTyped);
    QFETCH(bool, accept);
    QFETCH(QString, startName);
    QFETCH(QStringList, chosen);
    // Qt's dialog keeps its folders and view settings in the user's QtProject.conf; the
    // program keeps nothing between runs.
    const QString settings = qEnvironmentVariable("XDG_CONFIG_HOME", QDir::homePath() + QStringLiteral("/.config")) +
                             QStringLiteral("/QtProject.conf");
    const QByteArray settingsBefore = test::ReadAll(settings);
    const bool settingsExisted = QFile::exists(settings);
    QTemporaryDir dir;
    QVERIFY(test::WriteBmp(dir.filePath(QStringLiteral("a.bmp")), 4, 4));
    QVERIFY(test::WriteBmp(dir.filePath(QStringLiteral("b.bmp")), 4, 4));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub1")));
    FileChooser::Request request;
    request.nameFilters = NameFilters(QStringLiteral("BMP ファイル (*.bmp)|*.bmp"));
    request.folder = dir.path();
    request.startName = startName.isEmpty() ? QString() : dir.filePath(startName);
    request.multiSelect = true;
    bool openEnabled = false;
    QTimer driver;
    driver.setInterval(10);
    connect(&driver, &QTimer::timeout, this, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) {
        return;
      }
      if (!clicked.isEmpty()) {
        // The folder is read in the background: wait until its entries are listed.
        auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
        QList<QRect> cells;
        const QStringList wanted = clicked == QStringList{"*"} ? QStringList{"a.bmp", "b.bmp", "sub1"} : clicked;
        for (const QString& name : wanted) {
          const QModelIndexList found = view->model()->match(view->model()->index(0, 0, view->rootIndex()),
                                                             Qt::DisplayRole, name, 1, Qt::MatchExactly);
          if (found.isEmpty()) {
            return;
          }
          cells.append(view->visualRect(found.first()));
        }
        driver.stop();
        if (clicked == QStringList{"*"}) {
          view->setFocus();
          QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        } else {
          for (const QRect& cell : cells) {
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, cell.center());
          }
        }
      }
      driver.stop();
      auto* nameEdit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      // Typed as the user types: into the name field, which has the focus.
      QApplication::setActiveWindow(dialog);
      nameEdit->setFocus();
      if (!typed.isEmpty()) {
        nameEdit->setText(typed);
      }
      if (!accept) {
        dialog->reject();
        return;
      }
      // As the user would: with the dialog's own Open button.
      QPushButton* open = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
      openEnabled = open->isEnabled();
      open->click();
      if (dialog->isVisible() && !thenTyped.isEmpty()) {
        nameEdit->setText(thenTyped);
        open->click();
      }
      if (dialog->isVisible()) {
        dialog->reject();
      }
    });
    driver.start();
    const std::optional<QStringList> result = QtFileChooser().Choose(request, FormMain);
    QCOMPARE(test::ReadAll(settings), settingsBefore);
    QCOMPARE(QFile::exists(settings), settingsExisted);
    if (!accept) {
      QVERIFY(!result.has_value());
      return;
    }
    QVERIFY(openEnabled);
    QVERIFY(result.has_value());
    QStringList expected;
    for (const QString& name : chosen) {
      expected.append(QDir(dir.path()).filePath(name));
    }
    QCOMPARE(*result, expected);
  }

  // Files dropped from a file manager are listed in the drop's order; folders, missing
  // files and what is not a file are passed over without a word.
  void drop_data() {
    QTest::addColumn<QStringList>("dropped");  // names in the scratch folder, or URLs
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<bool>("taken");
    QTest::newRow("files in the drop's order") << QStringList{"b.bmp", "tile_01.bmp", "a.bmp"}
                                               << QStringList{"b.bmp", "tile_01.bmp", "a.bmp"} << true;
    QTest::newRow("folders and web addresses passed over")
        << QStringList{"sub", "a.bmp", "https://example.org/x.bmp", "gone.bmp", "b.bmp"}
        << QStringList{"a.bmp", "b.bmp"} << true;
    QTest::newRow("only a folder") << QStringList{"sub"} << QStringList{} << false;
  }
  void drop() {
    QFETCH(QStringList, dropped);
    QFETCH(QStringList, listed);
    QFETCH(bool, taken);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    for (const char* name : {"a.bmp", "b.bmp", "tile_01.bmp"}) {
      QVERIFY(test::WriteBmp(dir.filePath(QLatin1String(name)), 4, 4));
    }
    QList<QUrl> urls;
    for (const QString& name : dropped) {
      urls.append(name.contains(u':') ? QUrl(name) : QUrl::fromLocalFile(dir.filePath(name)));
    }
    QMimeData data;
    data.setUrls(urls);
    FormMain->ListBox->Append(QStringLiteral("/old.bmp"));
    const QPoint over = FormMain->ListBox->geometry().center();
    QDragEnterEvent enter(over, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(FormMain, &enter);
    QCOMPARE(enter.isAccepted(), taken);
    QDropEvent dropped_(over, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(FormMain, &dropped_);
    QStringList expected{QStringLiteral("/old.bmp")};
    for (const QString& name : listed) {
      expected.append(dir.filePath(name));
    }
    QCOMPARE(Entries(), expected);
    QVERIFY(test::App().box.shown.isEmpty());
  }

  void dropDuringRunIsRefused() {
    QTemporaryDir dir;
    FormMain->ListBox->Append(MakeImage(dir, QStringLiteral("r.bmp"), 3));
    const QString late = MakeImage(dir, QStringLiteral("late.bmp"), 3);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(late)});
    bool enterAccepted = true;
    bool dropped = false;
    QTimer dropper;
    dropper.setInterval(0);
    connect(&dropper, &QTimer::timeout, this, [&] {
      if (dropped) return;
      dropped = true;
      QDragEnterEvent enter(QPoint(50, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(FormMain, &enter);
      enterAccepted = enter.isAccepted();
      QDropEvent drop(QPoint(50, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(FormMain, &drop);
    });
    dropper.start();
    FormMain->ButtonExecute->click();
    dropper.stop();
    QVERIFY(dropped);
    QVERIFY(!enterAccepted);
    QCOMPARE(FormMain->ListBox->count(), 1);
    QVERIFY(!QFile::exists(BackupOf(late)));
  }

  // The command line: files to list when the window opens, or help and version.
  void commandLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("action");
    QTest::addColumn<QStringList>("listed");  // relative ones from the current folder
    QTest::newRow("nothing") << QStringList{} << int(StartRequest::OpenWindow) << QStringList{};
    QTest::newRow("files in order, relative and full")
        << QStringList{"tile_01.bmp", "/p/a.bmp", "sub/b.bmp"} << int(StartRequest::OpenWindow)
        << QStringList{"tile_01.bmp", "/p/a.bmp", "sub/b.bmp"};
    QTest::newRow("a name after -- that starts with -") << QStringList{"--", "-x.bmp"} << int(StartRequest::OpenWindow)
                                                        << QStringList{"-x.bmp"};
    QTest::newRow("--help") << QStringList{"a.bmp", "--help"} << int(StartRequest::ShowHelp) << QStringList{};
    QTest::newRow("-V") << QStringList{"-V"} << int(StartRequest::ShowVersion) << QStringList{};
    QTest::newRow("unknown option") << QStringList{"--grid=4", "a.bmp"} << int(StartRequest::UsageError)
                                    << QStringList{};
  }
  void commandLine() {
    QFETCH(QStringList, args);
    QFETCH(int, action);
    QFETCH(QStringList, listed);
    std::vector<std::string> argv;
    for (const QString& a : args) {
      argv.push_back(a.toStdString());
    }
    const StartRequest request = ParseCommandLine(argv);
    QCOMPARE(int(request.action), action);
    QCOMPARE(request.error.empty(), action != StartRequest::UsageError);
    FormMain->ListFiles(request.files);
    QStringList expected;
    for (const QString& name : listed) {
      expected.append(name.startsWith(u'/') ? name : QDir::currentPath() + u'/' + name);
    }
    QCOMPARE(Entries(), expected);
  }

  // A file whose name is not valid UTF-8 (a name from an older system, Latin-1's é here)
  // is listed in a readable form, and the run marks the file itself: each way of listing
  // keeps the path's bytes.
  void runActsOnTheBytesGiven_data() {
    QTest::addColumn<QString>("way");
    QTest::newRow("named on the command line") << "command line";
    QTest::newRow("named relative to the current folder") << "relative";
    QTest::newRow("dropped from a file manager") << "drop";
  }
  void runActsOnTheBytesGiven() {
    QFETCH(QString, way);
    QTemporaryDir dir;
    const std::string folder = QFile::encodeName(dir.path()).toStdString();
    // Qt cannot name what is left in the folder, so it would not remove it.
    const struct Cleanup {
      std::string folder;
      ~Cleanup() {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
      }
    } cleanup{folder};
    const std::string name = "caf\xe9.bmp";
    const std::string path = folder + "/" + name;
    // Written under a name Qt can give, then renamed to the bytes no text gives.
    const QString made = MakeImage(dir, QStringLiteral("made.bmp"), 9);
    const QByteArray original = test::ReadAll(made);
    std::filesystem::rename(QFile::encodeName(made).toStdString(), path);
    if (way == u"drop") {
      QMimeData data;
      data.setUrls({QUrl::fromEncoded("file://" + QByteArray::fromStdString(path).toPercentEncoding("/"))});
      const QPoint over = FormMain->ListBox->geometry().center();
      QDragEnterEvent enter(over, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(FormMain, &enter);
      QVERIFY(enter.isAccepted());
      QDropEvent drop(over, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(FormMain, &drop);
    } else if (way == u"relative") {
      const std::filesystem::path before = std::filesystem::current_path();
      std::filesystem::current_path(folder);
      FormMain->ListFiles(ParseCommandLine({name}).files);
      std::filesystem::current_path(before);
    } else {
      FormMain->ListFiles(ParseCommandLine({path}).files);
    }
    QCOMPARE(Entries(), QStringList{QFile::decodeName(QByteArray::fromStdString(path))});
    FormMain->ButtonExecute->click();
    QCOMPARE(test::App().box.shown.size(), 0);
    std::ifstream backup(folder + "/caf\xe9.bak", std::ios::binary);
    QVERIFY2(backup.good(), "the file was not marked");
    const std::string kept((std::istreambuf_iterator<char>(backup)), std::istreambuf_iterator<char>());
    QCOMPARE(QByteArray::fromStdString(kept), original);
  }

  void clear() {
    FormMain->ListBox->Append(QStringLiteral("/a.bmp"));
    FormMain->ListBox->Append(QStringLiteral("/b.bmp"));
    FormMain->ProgressBar->SetMax(7);
    FormMain->ButtonClear->click();
    QCOMPARE(FormMain->ListBox->count(), 0);
    QCOMPARE(FormMain->ProgressBar->maximum(), 7);
    FormMain->ButtonClear->click();
    QCOMPARE(FormMain->ListBox->count(), 0);
  }

  void runSucceeds_data() {
    QTest::addColumn<QList<int>>("heights");
    QTest::newRow("three files") << QList<int>{3, 9, 17};
    QTest::newRow("an image one row high") << QList<int>{1};
    QTest::newRow("an empty image") << QList<int>{0};
    QTest::newRow("the same file twice") << QList<int>{-9};  // listed twice, marked twice
  }
  void runSucceeds() {
    QFETCH(QList<int>, heights);
    QTemporaryDir dir;
    QStringList paths;
    QList<QByteArray> originals;
    for (int height : heights) {
      const QString path = MakeImage(dir, QStringLiteral("f%1.bmp").arg(paths.size()), std::abs(height));
      QVERIFY(!path.isEmpty());
      paths.append(path);
      if (height < 0) {
        paths.append(path);  // listed twice
      }
    }
    for (const QString& path : paths) {
      originals.append(test::ReadAll(path));
      FormMain->ListBox->Append(path);
    }
    FormMain->ListBox->setCurrentRow(FormMain->ListBox->count() - 1);  // a selection of the user's own
    FormMain->ButtonExecute->click();
    QVERIFY(test::App().box.shown.isEmpty());
    QVERIFY(AtRest());
    QCOMPARE(FormMain->ProgressBar->maximum(), std::abs(heights.last()));
    QCOMPARE(Entries(), paths);
    for (qsizetype i = 0; i < paths.size(); ++i) {
      if (paths.indexOf(paths[i]) != i) {
        continue;  // the second pass over a file is checked below
      }
      const bool twice = paths.count(paths[i]) == 2;
      if (originals[i].isEmpty()) {
        QCOMPARE(test::ReadAll(BackupOf(paths[i])), QByteArray());
        QCOMPARE(test::ReadAll(paths[i]), QByteArray());
      } else if (!twice) {
        QCOMPARE(test::ReadAll(BackupOf(paths[i])), originals[i]);
        QVERIFY(MarkedFromBackup(paths[i]));
      } else {
        // The second pass backs up the once-marked image and marks that again.
        QVERIFY(test::ReadAll(BackupOf(paths[i])) != originals[i]);
        QVERIFY(MarkedFromBackup(paths[i]));
      }
    }
  }

  void rowsAreReportedWithTheButtonsDisabled() {
    const QList<int> heights{5, 11, 7};
    QTemporaryDir dir;
    for (qsizetype i = 0; i < heights.size(); ++i) {
      FormMain->ListBox->Append(MakeImage(dir, QStringLiteral("r%1.bmp").arg(i), heights[i]));
    }
    // A zero-interval timer fires once each time pending events are processed, which
    // happens whenever the run waits for the files being prepared, and once after the last.
    QList<Sample> samples;
    QTimer sampler;
    sampler.setInterval(0);
    connect(&sampler, &QTimer::timeout, this, [&] {
      samples.append({FormMain->ListBox->currentRow(), FormMain->ProgressBar->Position(),
                      FormMain->ProgressBar->maximum(), AnyButtonEnabled()});
    });
    sampler.start();
    FormMain->ButtonExecute->click();
    sampler.stop();
    // The selection moves down the list and the bar stays within the height it shows;
    // the buttons stay off throughout.
    QVERIFY(!samples.isEmpty());
    int entry = -1;
    for (const Sample& s : samples) {
      QVERIFY(!s.anyButtonEnabled);
      QVERIFY(s.row >= entry && s.row < heights.size());
      entry = s.row;
      QVERIFY(s.position >= 0 && s.position <= s.max);
    }
    // The last servicing, for the input that waited while the last file was put in place,
    // shows the last file whole.
    QCOMPARE(samples.last(), (Sample{2, heights.last() - 1, heights.last(), false}));
    QVERIFY(AtRest());
  }

  void runFailsAtMiddleEntry_data() {
    QTest::addColumn<QByteArray>("middle");  // empty: no such file
    QTest::addColumn<QString>("message");    // %1: the middle entry's path
    QTest::addColumn<bool>("fifo");          // the middle entry is a FIFO nobody writes to
    QTest::newRow("missing file") << QByteArray() << QString::fromUtf8(msg::kFOpenError).replace("%s", "%1") << false;
    QTest::newRow("not a bitmap") << QByteArray("this is not a bitmap") << QString::fromUtf8(msg::kInvalidGraphic)
                                  << false;
    QTest::newRow("bitmap cut short") << ToBytes(test::BmpBuilder{.width = 20, .height = 9, .bpp = 24, .cutAt = 30}.bytes()) << QString::fromUtf8(msg::kReadError) << false;
    // Must fail at once: waiting for a writer would freeze the window for good.
    QTest::newRow("fifo") << QByteArray() << QString::fromUtf8(msg::kFOpenError).replace("%s", "%1") << true;
  }
  void runFailsAtMiddleEntry() {
    QFETCH(QByteArray, middle);
    QFETCH(QString, message);
    QFETCH(bool, fifo);
    QTemporaryDir dir;
    const QString first = MakeImage(dir, QStringLiteral("first.bmp"), 9);
    const QString second = dir.filePath(QStringLiteral("second.bmp"));
    const QString third = MakeImage(dir, QStringLiteral("third.bmp"), 9);
    if (fifo) QCOMPARE(::mkfifo(QFile::encodeName(second).constData(), 0644), 0);
    if (!middle.isEmpty()) {
      QFile file(second);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(middle);
    }
    const QByteArray firstBytes = test::ReadAll(first);
    const QByteArray thirdBytes = test::ReadAll(third);
    for (const QString& path : {first, second, third}) {
      FormMain->ListBox->Append(path);
    }
    bool atRestWhenShown = false;
    test::App().box.onShow = [&] { atRestWhenShown = AtRest(); };
    FormMain->ButtonExecute->click();
    QCOMPARE(test::App().box.shown.size(), 1);
    QCOMPARE(test::App().box.shown[0].caption, test::App().Title());
    // The box names the file: in the message, or on a line of its own after it.
    QCOMPARE(test::App().box.shown[0].text,
             message.contains(u"%1") ? message.arg(second) + u'.' : message + u'.' + u'\n' + second);
    QVERIFY2(atRestWhenShown, "the closing steps come before the error box");
    QCOMPARE(test::ReadAll(BackupOf(first)), firstBytes);
    QVERIFY(MarkedFromBackup(first));
    if (fifo) {
      QVERIFY(QFileInfo(second).isSymLink() == false && QFileInfo(second).exists());
    } else {
      QCOMPARE(test::ReadAll(second), middle);
    }
    QVERIFY(!QFile::exists(BackupOf(second)));
    QCOMPARE(test::ReadAll(third), thirdBytes);
    QVERIFY(!QFile::exists(BackupOf(third)));
    QCOMPARE(FormMain->ListBox->count(), 3);
  }

  // During a run the window is serviced for every row but paints at most once a frame.
  void runPaintsOnceAFrame() {
    QTemporaryDir dir;
    FormMain->ListFiles(test::Paths({MakeImage(dir, QStringLiteral("tall.bmp"), 4000), MakeImage(dir, QStringLiteral("b.bmp"), 50)}));
    PaintCounter paints;
    FormMain->ProgressBar->installEventFilter(&paints);
    FormMain->ListBox->viewport()->installEventFilter(&paints);
    QElapsedTimer run;
    run.start();
    FormMain->ButtonExecute->click();
    const qint64 ms = run.elapsed();
    const qreal hz = FormMain->screen()->refreshRate() >= 1 ? FormMain->screen()->refreshRate() : 60;
    const qint64 frames = static_cast<qint64>(static_cast<double>(ms) * hz / 1000) + 1;
    // Two widgets a frame, and a few paints as the run ends and the bar goes back to 0.
    QVERIFY2(paints.count <= 2 * frames + 6, qPrintable(QStringLiteral("%1 paints in %2 ms").arg(paints.count).arg(ms)));
    if (frames > 3) {
      QVERIFY2(paints.barShown > 0, "the progress bar was not painted moving during the run");
    }
    QVERIFY(AtRest());
  }

  // A click on a grey button while the window is not serviced (the last file being
  // saved) waits in the queue; it must have no effect once the run has enabled the
  // buttons again.
  void queuedClickDuringLastSave_data() {
    QTest::addColumn<QString>("button");
    QTest::newRow("処理の開始") << "ButtonExecute";
    QTest::newRow("リストをクリア") << "ButtonClear";
    QTest::newRow("ファイルを開く") << "ButtonOpen";
    QTest::newRow("終了") << "ButtonQuit";
  }
  void queuedClickDuringLastSave() {
    QFETCH(QString, button);
    auto* target = FormMain->findChild<QPushButton*>(button);
    QVERIFY(target != nullptr);
    ScriptedChooser chooser;
    chooser.answers = {QStringList{QStringLiteral("/chosen.bmp")}};
    FormMain->OpenDialog->SetChooser(chooser);
    QTemporaryDir dir;
    const QStringList paths{MakeImage(dir, QStringLiteral("a.bmp"), 9), MakeImage(dir, QStringLiteral("b.bmp"), 9)};
    const QByteArray lastOriginal = test::ReadAll(paths.last());
    FormMain->ListFiles(test::Paths(paths));
    // The job as the window runs it, with the user's click arriving while the last file's
    // marked image is written, before it is flushed and takes the file's place.
    QStringList jobs;
    bool queued = false;
    FormMain->SetBatch(test::OneAtATime([&](const std::string& path, const HeightNotification& onHeight, const RowNotification& onRow) {
      jobs.append(QString::fromStdString(path));
      const bool last = jobs.size() == paths.size();
      ProcessFile(path, onHeight, onRow, FileSystem::Default(), [&, last](std::uint64_t done, std::uint64_t total) {
        if (last && done == total && !queued) {
          queued = true;
          const QPointF at = QRectF(target->rect()).center();
          for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QCoreApplication::postEvent(target, new QMouseEvent(type, at, target->mapToGlobal(at), Qt::LeftButton,
                                                                type == QEvent::MouseButtonPress ? Qt::LeftButton
                                                                                                 : Qt::NoButton,
                                                                Qt::NoModifier));
          }
        }
      });
    }));
    FormMain->ButtonExecute->click();
    QVERIFY(queued);
    QVERIFY(AtRest());
    QTest::qWait(50);  // anything still queued is delivered here
    QCOMPARE(jobs, paths);
    QCOMPARE(test::ReadAll(BackupOf(paths.last())), lastOriginal);
    QVERIFY(MarkedFromBackup(paths.last()));
    QCOMPARE(Entries(), paths);
    QVERIFY(chooser.requests.isEmpty());
    QVERIFY(!Application->Terminated());
    // The buttons answer again once the run is over.
    FormMain->ButtonOpen->click();
    QCOMPARE(Entries(), paths + QStringList{QStringLiteral("/chosen.bmp")});
  }

  void emptyRun() {
    FormMain->ProgressBar->SetMax(10);
    FormMain->ProgressBar->SetPosition(5);
    FormMain->ButtonExecute->click();
    QVERIFY(AtRest());
    QCOMPARE(FormMain->ProgressBar->maximum(), 10);
    QVERIFY(test::App().box.shown.isEmpty());
  }

  void closeDuringRun_data() {
    QTest::addColumn<bool>("thirdMissing");
    QTest::newRow("every file fine") << false;
    QTest::newRow("last file missing") << true;
  }
  void closeDuringRun() {
    QFETCH(bool, thirdMissing);
    QTemporaryDir dir;
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
      paths.append(thirdMissing && i == 2 ? dir.filePath(QStringLiteral("missing.bmp"))
                                          : MakeImage(dir, QStringLiteral("c%1.bmp").arg(i), 12));
      FormMain->ListBox->Append(paths.last());
    }
    // The click comes from the message loop, as the user's would, and the close while the
    // first file's rows are reported.
    bool terminatedBeforeRunEnded = false;
    bool closedOnce = false;
    QTimer closer;
    closer.setInterval(0);
    connect(&closer, &QTimer::timeout, this, [&] {
      if (!closedOnce) {
        closedOnce = true;
        FormMain->close();
      } else if (FormMain->ButtonExecute->isEnabled() == false) {
        terminatedBeforeRunEnded = Application->Terminated();
      }
    });
    // The error box of a run that fails after the close is still shown: its modal loop runs.
    int boxLoop = 0;
    test::App().box.onShow = [&] {
      QEventLoop modal;
      QTimer::singleShot(0, &modal, [&] { modal.exit(7); });
      boxLoop = modal.exec();
    };
    QTimer::singleShot(0, FormMain, [&] {
      closer.start();
      FormMain->ButtonExecute->click();
      closer.stop();
    });
    // Ends only when the program would end; a program that did not end fails here.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, this, [] { QCoreApplication::exit(1); });
    watchdog.start(30000);
    QCOMPARE(QCoreApplication::exec(), 0);
    watchdog.stop();
    QVERIFY(terminatedBeforeRunEnded);
    QVERIFY(Application->Terminated());
    QVERIFY(FormMain->isVisible());
    QVERIFY(AtRest());
    for (int i = 0; i < 3; ++i) {
      QCOMPARE(QFile::exists(BackupOf(paths[i])), !(thirdMissing && i == 2));
    }
    QCOMPARE(test::App().box.shown.size(), thirdMissing ? 1 : 0);
    QCOMPARE(boxLoop, thirdMissing ? 7 : 0);
  }
};

TRAMELKA_UI_TEST_MAIN(FileListTest)
#include "FileListTest.moc"
