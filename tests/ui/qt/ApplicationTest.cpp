// The application object: the title it derives from the program file, the error box every
// error that leaves a handler goes to, and the ways the program is closed.

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>

#include "core/Exceptions.h"
#include "ui/qt/ApplicationTitle.h"
#include "ui/qt/ErrorBox.h"
#include "ui/qt/Form.h"
#include "ui/qt/UnitFormMain.h"
#include "UiTest.h"

using namespace tramelka;
using namespace tramelka::qt;

// A window with one button whose handler does what the test asks of it.
class HandlerForm : public TForm {
  Q_OBJECT

 public:
  // The form is the button's parent, so Qt deletes the button with it.
  HandlerForm() : Button(new QPushButton(this)) { BindClick(Button, &HandlerForm::ButtonClick); }
  QPushButton* const Button;
  // May be empty, in which case a click is only counted.
  std::function<void()> action;
  QObject* sender = nullptr;
  int clicks = 0;

 public slots:
  void ButtonClick(QObject* Sender) {
    sender = Sender;
    ++clicks;
    if (action) {
      action();
    }
  }
};

// An object whose event handler fails.
class FailingObject : public QObject {
 public:
  // Throws for each event it is sent, whatever the type, so the error leaves from inside Qt's
  // delivery and not from a slot.
  bool event(QEvent*) override { throw EWriteError(msg::kWriteError); }
};

// Qt Test runs a slot once for each row of the `_data` slot of the same name, with init before and
// cleanup after each row.
class ApplicationTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { test::App().Reset(); }
  // A window made by one row is gone before the next row makes its own.
  void cleanup() { delete FormMain; }

  // The folder has to go before the cut at the first dot: /opt/v1.2/GridMark cut first would leave
  // /opt/v1. After that the first letter stays as it is and the rest becomes lower case, so
  // PIXEL.TOOL.EXE gives PIXEL, then Pixel.
  void title_data() {
    QTest::addColumn<QByteArray>("programFile");
    QTest::addColumn<QString>("title");
    QTest::newRow("cut at the first dot, rest lower case") << QByteArray("/opt/tools/PIXEL.TOOL.EXE") << "Pixel";
    QTest::newRow("lower case stays") << QByteArray("/usr/bin/pixel.exe") << "pixel";
    QTest::newRow("no extension") << QByteArray("/usr/local/bin/tramelka") << "tramelka";
    QTest::newRow("dot in a folder name") << QByteArray("/opt/v1.2/GridMark") << "Gridmark";
    QTest::newRow("no folder") << QByteArray("MARK") << "Mark";
    QTest::newRow("name that starts with a dot") << QByteArray("/home/a/.hidden") << "";
    // É takes two bytes in UTF-8, so this row fails if the case change works on bytes and not on
    // characters.
    QTest::newRow("letters beyond ASCII") << QByteArray("/opt/ÉCOLE.bin") << "École";
    QTest::newRow("Japanese name") << QByteArray("/opt/グリッド.bin") << "グリッド";
  }
  void title() {
    QFETCH(QByteArray, programFile);
    QFETCH(QString, title);
    QCOMPARE(QString::fromStdString(
                 ApplicationTitle(std::string_view(programFile.constData(), static_cast<std::size_t>(programFile.size())))),
             title);
  }

  // A full stop is expected after a letter, a digit, a Japanese character or a slash, but not
  // after a full stop, an exclamation mark, a closing bracket or a space. Empty text stays empty.
  void errorBoxText_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ends in a Japanese character") << "ファイル /a.bmp は開けません" << "ファイル /a.bmp は開けません.";
    QTest::newRow("ends in a letter") << "Disk full" << "Disk full.";
    QTest::newRow("ends in a digit") << "Error 5" << "Error 5.";
    QTest::newRow("ends in a full stop") << "Done." << "Done.";
    QTest::newRow("ends in !") << "Stop!" << "Stop!";
    QTest::newRow("ends in )") << "(none)" << "(none)";
    QTest::newRow("ends in a space") << "trailing " << "trailing ";
    QTest::newRow("ends in a slash") << "/tmp/" << "/tmp/.";
    QTest::newRow("empty") << "" << "";
  }
  void errorBoxText() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(QString::fromStdString(ErrorDisplayText(message.toStdString())), shown);
  }

  // The text column is not compared where showsBox is false.
  void errorLeavingClickHandler_data() {
    QTest::addColumn<std::function<void()>>("fail");
    QTest::addColumn<bool>("showsBox");
    QTest::addColumn<QString>("text");
    // Each lambda is wrapped in std::function by hand, since the row checks the type of the value
    // against its column and a bare lambda has a type of its own.
    QTest::newRow("file error") << std::function<void()>([] { throw EFOpenError(FormatPath(msg::kFOpenError, "/a.bmp")); })
                                << true << "ファイル /a.bmp は開けません.";
    QTest::newRow("message ending in !") << std::function<void()>([] { throw Exception("Stop!"); }) << true << "Stop!";
    QTest::newRow("empty message") << std::function<void()>([] { throw EListError(""); }) << true << "";
    QTest::newRow("abort") << std::function<void()>([] { throw EAbort("not shown"); }) << false << "";
    QTest::newRow("out of memory") << std::function<void()>([] { throw std::bad_alloc(); }) << true
                                   << "メモリが足りません.";
    // A run's error comes with its file, which the box names unless the message does.
    QTest::newRow("run failed writing a file") << std::function<void()>([] {
      throw FileFailure{std::make_exception_ptr(EWriteError(msg::kWriteError)), "/p/tile_01.bmp"};
    }) << true << "ストリームへの書き込みエラー.\n/p/tile_01.bmp";
    QTest::newRow("run failed at a file the message names") << std::function<void()>([] {
      throw FileFailure{std::make_exception_ptr(EFOpenError(FormatPath(msg::kFOpenError, "/p/タイル.bmp"))),
                        "/p/タイル.bmp"};
    }) << true << "ファイル /p/タイル.bmp は開けません.";
    // The abort is hidden inside the exception pointer, so the wrapped error must be looked at
    // before a box is chosen.
    QTest::newRow("run aborted at a file") << std::function<void()>([] {
      throw FileFailure{std::make_exception_ptr(EAbort("not shown")), "/p/a.bmp"};
    }) << false << "";
    QTest::newRow("standard library error") << std::function<void()>([] { throw std::runtime_error("disk on fire"); })
                                            << true << "disk on fire.";
  }
  void errorLeavingClickHandler() {
    QFETCH(std::function<void()>, fail);
    QFETCH(bool, showsBox);
    QFETCH(QString, text);
    HandlerForm form;
    QPushButton* button = form.Button;
    form.action = fail;
    // click() runs the handler before it returns, so the checks need no event loop. An error that
    // got past the program's handling would leave the test function here.
    button->click();
    QCOMPARE(form.clicks, 1);
    QCOMPARE(form.sender, button);
    QCOMPARE(test::App().box.shown.size(), showsBox ? 1 : 0);
    if (showsBox) {
      QCOMPARE(test::App().box.shown[0].caption, test::App().Title());
      QCOMPARE(test::App().box.shown[0].text, text);
    }
    // The program goes on: the next click reaches the handler again.
    form.action = nullptr;
    button->click();
    QCOMPARE(form.clicks, 2);
    QVERIFY(!Application->Terminated());
  }

  // Lines of the error box fit its width: a long path wraps after its folders, and a
  // name longer than a line is broken, never cut; nothing is lost or added but the breaks.
  void wrapLines_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");  // a file name that fits a line: whole on the last line
    const QString name = QString(u'n').repeated(236) + QStringLiteral(".bmp");
    QTest::newRow("short lines stay") << "ストリームへの書き込みエラー.\n/p/a.bmp" << "a.bmp";
    QTest::newRow("long path wraps after a folder, the name whole")
        << "ビットマップイメージが不正です.\n/home/mika/Pictures/a_folder_of_tiles/for_the_second_level/"
           "of_the_game/with_many_folders/sky_sprites_01.bmp"
        << "sky_sprites_01.bmp";
    QTest::newRow("name of 240 characters") << "ストリームへの書き込みエラー.\n/p/" + name << QString();
    // A slash at every second character offers 150 places to break ahead of the file name.
    QTest::newRow("many slashes") << QStringLiteral("/a").repeated(150) + "/tile_01.bmp" << QString();
  }
  void wrapLines() {
    QFETCH(QString, text);
    QFETCH(QString, name);
    const QFontMetrics metrics(QApplication::font());
    const int width = 400;
    const QString wrapped = WrapLines(text, metrics, width);
    const QStringList lines = wrapped.split(u'\n');
    for (const QString& line : lines) {
      QVERIFY2(metrics.horizontalAdvance(line) <= width, qPrintable(line));
    }
    // Line breaks are taken out of both sides because the text may bring its own; what is left
    // must match character for character.
    QCOMPARE(QString(wrapped).remove(u'\n'), QString(text).remove(u'\n'));
    if (!name.isEmpty()) {
      // Compares the end only, since the last folders may share the line with the name.
      QVERIFY2(lines.last().endsWith(name), qPrintable(lines.last()));
    }
  }

  // The real box, as the user sees it: no line of its text is wider than its label.
  void errorBoxShowsLongNamesWhole() {
    const QString text = QStringLiteral("ストリームへの書き込みエラー.\n/p/") + QString(u'n').repeated(236) +
                         QStringLiteral(".bmp");
    QStringList lines;
    int labelWidth = 0;
    // Queued before Show, which blocks until the box is closed: the timer fires inside the box's
    // own event loop, copies what the checks need while the label exists, and accepts the box.
    QTimer::singleShot(0, this, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QVERIFY(box != nullptr);
      // The object name Qt itself gives to the text label of a QMessageBox.
      auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
      QVERIFY(label != nullptr);
      lines = label->text().split(u'\n');
      labelWidth = label->contentsRect().width();
      box->accept();
    });
    MessageErrorBox().Show(QStringLiteral("tramelka"), text);
    // The text brings one line break, so it has two lines unwrapped; more than two shows that the
    // name was broken.
    QVERIFY(lines.size() > 2);
    for (const QString& line : std::as_const(lines)) {
      QVERIFY2(QFontMetrics(QApplication::font()).horizontalAdvance(line) <= labelWidth, qPrintable(line));
    }
  }

  void errorLeavingEventHandler() {
    FailingObject object;
    QEvent event(QEvent::User);
    // sendEvent passes through the application object, where the error must be caught; false says
    // that the event was not handled.
    QVERIFY(!QCoreApplication::sendEvent(&object, &event));
    QCOMPARE(test::App().box.shown.size(), 1);
    QCOMPARE(test::App().box.shown[0].caption, test::App().Title());
    QCOMPARE(test::App().box.shown[0].text, QStringLiteral("ストリームへの書き込みエラー."));
  }

  void titleComesFromTheProgramFile() {
    // The name of this test's own executable, so renaming that breaks the check. It has no dot and
    // no capitals, and the title rules leave it unchanged.
    QCOMPARE(test::App().Title(), QStringLiteral("tramelka_ui_qt_application_test"));
    Application->CreateForm(FormMain);
    QCOMPARE(Application->MainForm(), FormMain);
    // The task-bar entry carries the title; the title bar keeps the window's caption.
    QCOMPARE(FormMain->windowIconText(), test::App().Title());
    QCOMPARE(FormMain->windowTitle(), QStringLiteral("Tramelka"));
  }

  // The table is filled before the test creates its window. The lambdas read the global FormMain
  // when they are called, not when the row is made.
  void close_data() {
    QTest::addColumn<std::function<void()>>("close");
    QTest::newRow("終了") << std::function<void()>([] { FormMain->ButtonQuit->click(); });
    QTest::newRow("close box") << std::function<void()>([] { FormMain->close(); });
    // The native window behind the widget, which is there because the test shows the form before
    // it calls this.
    QTest::newRow("window system's close") << std::function<void()>([] { FormMain->windowHandle()->close(); });
    // What the X server says when another program destroys the window (xdotool
    // windowclose): DestroyNotify, with the window at byte 8.
    QTest::newRow("window destroyed from outside") << std::function<void()>([] {
      const auto destroyed = [](std::uint32_t window) {
        // An X event is 32 bytes with its type in byte 0; the window number is copied in as four
        // bytes in the machine's order.
        std::array<std::uint8_t, 32> event{};
        event[0] = 17;
        std::memcpy(event.data() + 8, &window, sizeof window);
        qintptr result = 0;
        // Hands the event straight to the native event filters, as if it had come from the server,
        // and returns when they have run.
        QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", event.data(), &result);
      };
      // A neighbouring number must change nothing: the filter has to compare the window, not just
      // the event's type.
      destroyed(static_cast<std::uint32_t>(FormMain->winId()) + 1);  // another window
      QVERIFY(!Application->Terminated());
      destroyed(static_cast<std::uint32_t>(FormMain->winId()));
    });
  }
  void close() {
    QFETCH(std::function<void()>, close);
    Application->CreateForm(FormMain);
    FormMain->show();
    // Waits until the window is really on the screen, so that each way of closing meets a live
    // native window.
    QVERIFY(QTest::qWaitForWindowExposed(FormMain));
    QVERIFY(!Application->Terminated());
    // Calls the row's function: the local variable from QFETCH hides the test slot of the same
    // name.
    close();
    QVERIFY(Application->Terminated());
    // Nothing is asked, and the window stays until the program has ended.
    QVERIFY(test::App().box.shown.isEmpty());
    // An accepted close would have hidden the form, so being visible shows that the close only
    // asked the program to end.
    QVERIFY(FormMain->isVisible());
  }
};

// The classes with Q_OBJECT are defined in this source file, so moc's output is included after
// them.
TRAMELKA_UI_TEST_MAIN(ApplicationTest)
#include "ApplicationTest.moc"
