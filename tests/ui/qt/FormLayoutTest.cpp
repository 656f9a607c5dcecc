// The main window as its stored layout builds it, how it follows a resize, where it is
// first shown, its tab order, and what a window whose construction fails leaves behind.

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPushButton>
#include <QScrollBar>
#include <QScreen>
#include <QTest>

#include "core/Exceptions.h"
#include "ui/qt/Form.h"
#include "ui/qt/UnitFormMain.h"
#include "UiTest.h"

using namespace tramelka;
using namespace tramelka::qt;

// A window whose construction fails part way, as one would whose components cannot be made.
class FailingForm : public TForm {
  Q_OBJECT

 public:
  FailingForm() { throw EOutOfMemory(msg::kOutOfMemory); }
};
FailingForm* BrokenForm = nullptr;

class FormLayoutTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { test::App().Reset(); }

  void storedGeometry_data() {
    QTest::addColumn<QString>("component");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    QTest::newRow("ButtonOpen") << "ButtonOpen" << QRect(8, 8, 89, 25) << "ファイルを開く";
    QTest::newRow("ButtonClear") << "ButtonClear" << QRect(104, 8, 89, 25) << "リストをクリア";
    QTest::newRow("ButtonExecute") << "ButtonExecute" << QRect(200, 8, 89, 25) << "処理の開始";
    QTest::newRow("ButtonQuit") << "ButtonQuit" << QRect(224, 192, 89, 25) << "終了";
    QTest::newRow("ListBox") << "ListBox" << QRect(8, 40, 305, 145) << QString();
    QTest::newRow("ProgressBar") << "ProgressBar" << QRect(0, 224, 320, 16) << QString();
  }
  void storedGeometry() {
    QFETCH(QString, component);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    TFormMain form;
    QCOMPARE(form.size(), QSize(320, 240));
    QCOMPARE(form.windowTitle(), QStringLiteral("Tramelka"));
    auto* widget = form.findChild<QWidget*>(component, Qt::FindDirectChildrenOnly);
    QVERIFY(widget != nullptr);
    QCOMPARE(widget->geometry(), geometry);
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
      QCOMPARE(button->text(), caption);
      QVERIFY(!button->isDefault());
      QVERIFY(!button->autoDefault());
    }
    // Every component takes the window's font: the stored face, 12 pixels high.
    QCOMPARE(widget->font().family(), QStringLiteral("ＭＳ Ｐゴシック"));
    QCOMPARE(widget->font().pixelSize(), 12);
  }

  void storedSettings() {
    TFormMain form;
    QCOMPARE(form.ListBox->selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(!form.ListBox->isSortingEnabled());
    QCOMPARE(form.ProgressBar->minimum(), 0);
    QCOMPARE(form.ProgressBar->maximum(), 100);
    QCOMPARE(form.ProgressBar->value(), 0);
    QVERIFY(!form.ProgressBar->isTextVisible());
    QCOMPARE(form.OpenDialog->Filter, QStringLiteral("BMP ファイル (*.bmp)|*.bmp"));
    QCOMPARE(form.OpenDialog->InitialDir, QStringLiteral("C:\\Program Files\\KRVO"));
    QCOMPARE(form.OpenDialog->Options, TOpenDialog::ofHideReadOnly | TOpenDialog::ofAllowMultiSelect |
                                           TOpenDialog::ofEnableSizing);
    QVERIFY(form.OpenDialog->FileName().empty());
  }

  // Two names that differ in one place must look different in the list: an underscore
  // against a space, the end of a long path against another end. Every row holds a whole
  // line of the font, so the tails of g, p and y show too.
  void listRowsShowWhatTellsNamesApart_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    const QString folder = QStringLiteral("/home/mika/Pictures/a_folder_of_tiles_with_a_long_name/for_the_second_level_of_the_game/");
    QTest::newRow("underscore against space") << "/tiling_yard_01.bmp" << "/tiling yard 01.bmp";
    QTest::newRow("long path, names at the end") << folder + "sea_tile.bmp" << folder + "sky_tile.bmp";
  }
  void listRowsShowWhatTellsNamesApart() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    TFormMain form;
    // The two rows compared are not the list's first, which is current and may be drawn
    // apart from the others.
    form.ListBox->Append(QStringLiteral("/x.bmp"));
    form.ListBox->Append(QStringLiteral("/y.bmp"));
    form.ListBox->Append(first);
    form.ListBox->Append(second);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QRect row1 = form.ListBox->visualItemRect(form.ListBox->item(2));
    const QRect row2 = form.ListBox->visualItemRect(form.ListBox->item(3));
    QVERIFY2(row1.height() >= QFontMetrics(form.ListBox->font()).height(), "a row is lower than a line of text");
    QCOMPARE(row2.top(), row1.bottom() + 1);
    // A long row is shortened to the list's width, not scrolled out of sight.
    QVERIFY(!form.ListBox->horizontalScrollBar()->isVisible());
    const QImage picture = form.ListBox->viewport()->grab().toImage();
    QVERIFY(picture.copy(row1) != picture.copy(row2));
    // Whatever the list shows of a row, the whole path is its tooltip.
    QCOMPARE(form.ListBox->item(3)->toolTip(), second);
  }

  void fontFallsBackToInstalledJapaneseFace() {
    if (!QFontDatabase::families().contains(QStringLiteral("IPAPGothic"))) {
      QSKIP("IPAPGothic is not installed (Debian package fonts-ipafont-gothic)");
    }
    TFormMain form;
    QCOMPARE(QFontInfo(form.ButtonOpen->font()).family(), QStringLiteral("IPAPGothic"));
  }

  void resize_data() {
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QRect>("listBox");
    QTest::addColumn<QRect>("progressBar");
    QTest::addColumn<QRect>("buttonQuit");
    // The list box keeps 7 pixels to the right edge and 55 to the bottom; the bar stays
    // on the bottom edge across the whole width; 終了 keeps its place below the list's
    // right end. The window is not made smaller than it was laid out.
    QTest::newRow("100 wider, 60 taller") << QSize(420, 300) << QRect(8, 40, 405, 205) << QRect(0, 284, 420, 16)
                                          << QRect(324, 252, 89, 25);
    QTest::newRow("maximised on 1920 x 1080") << QSize(1920, 1080) << QRect(8, 40, 1905, 985)
                                              << QRect(0, 1064, 1920, 16) << QRect(1824, 1032, 89, 25);
    QTest::newRow("smaller than laid out") << QSize(60, 60) << QRect(8, 40, 305, 145) << QRect(0, 224, 320, 16)
                                           << QRect(224, 192, 89, 25);
  }
  void resize() {
    QFETCH(QSize, client);
    QFETCH(QRect, listBox);
    QFETCH(QRect, progressBar);
    QFETCH(QRect, buttonQuit);
    TFormMain form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.resize(client);
    QTRY_COMPARE(form.ListBox->geometry(), listBox);
    QCOMPARE(form.ProgressBar->geometry(), progressBar);
    QCOMPARE(form.ButtonOpen->geometry(), QRect(8, 8, 89, 25));
    QCOMPARE(form.ButtonClear->geometry(), QRect(104, 8, 89, 25));
    QCOMPARE(form.ButtonExecute->geometry(), QRect(200, 8, 89, 25));
    QCOMPARE(form.ButtonQuit->geometry(), buttonQuit);
    // 終了 stays clear of the list, within the window, and answers a click.
    QVERIFY(!form.ButtonQuit->geometry().intersects(form.ListBox->geometry()));
    QVERIFY(form.rect().contains(form.ButtonQuit->geometry()));
    QCOMPARE(form.childAt(form.ButtonQuit->geometry().center()), form.ButtonQuit);
    // And back: nothing drifts.
    form.resize(320, 240);
    QTRY_COMPARE(form.ListBox->geometry(), QRect(8, 40, 305, 145));
    QCOMPARE(form.ProgressBar->geometry(), QRect(0, 224, 320, 16));
    QCOMPARE(form.ButtonQuit->geometry(), QRect(224, 192, 89, 25));
  }

  void firstShowCentresLaterShowsDoNot() {
    TFormMain form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QRect desktop = form.screen()->virtualGeometry();
    const QSize outer = form.frameGeometry().size();
    QTRY_COMPARE(form.pos(), QPoint((desktop.width() - outer.width()) / 2, (desktop.height() - outer.height()) / 2));
    QVERIFY(form.pos() != QPoint(343, 91));
    form.move(10, 20);
    QTRY_COMPARE(form.pos(), QPoint(10, 20));
    form.hide();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.pos(), QPoint(10, 20));
  }

  void focusStartsOnButtonOpenAndTabSkipsListAndBar() {
    TFormMain form;
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTRY_COMPARE(QApplication::focusWidget(), form.ButtonOpen);
    const QList<QWidget*> order = {form.ButtonClear, form.ButtonExecute, form.ButtonQuit, form.ButtonOpen};
    for (QWidget* expected : order) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), expected);
    }
  }

  void windowWhoseConstructionFailsIsNotCreated() {
    QWidget* mainBefore = Application->MainForm();
    BrokenForm = reinterpret_cast<FailingForm*>(&BrokenForm);  // anything but empty
    try {
      Application->CreateForm(BrokenForm);
      QFAIL("the window was created");
    } catch (const EOutOfMemory& e) {
      QCOMPARE(QString::fromStdString(e.Message()), QString::fromUtf8(msg::kOutOfMemory));
    }
    QVERIFY(BrokenForm == nullptr);
    QCOMPARE(Application->MainForm(), mainBefore);
  }
};

TRAMELKA_UI_TEST_MAIN(FormLayoutTest)
#include "FormLayoutTest.moc"
