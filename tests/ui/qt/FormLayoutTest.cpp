// The main window as its stored layout builds it, how it follows a resize, where it is
// first shown, its tab order, and what a window whose construction fails leaves behind.

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QImage>
#include <QPushButton>
#include <QScrollBar>
#include <QScreen>
#include <QTest>

#include <QMetaEnum>

#include <algorithm>
#include <vector>

#include "core/Exceptions.h"
#include "ui/qt/Form.h"
#include "ui/qt/UnitFormMain.h"
#include "window/ElidedText.h"
#include "window/FormMainLayout.h"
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

// A component's "anchors" property as the stored layout's anchors: Qt's edge keys, by
// default the left and top edges.
unsigned Anchors(const QWidget& widget) {
  const QVariant value = widget.property("anchors");
  if (!value.isValid()) {
    return kAnchorsDefault;
  }
  const int edges = QMetaEnum::fromType<Qt::Edges>().keysToValue(value.toString().toUtf8().constData());
  return ((edges & Qt::LeftEdge) != 0 ? kAnchorLeft : 0u) | ((edges & Qt::TopEdge) != 0 ? kAnchorTop : 0u) |
         ((edges & Qt::RightEdge) != 0 ? kAnchorRight : 0u) | ((edges & Qt::BottomEdge) != 0 ? kAnchorBottom : 0u);
}

Align AlignOf(const QWidget& widget) {
  const QString value = widget.property("align").toString();
  if (value.isEmpty()) return Align::None;
  if (value == u"Qt::AlignTop") return Align::Top;
  if (value == u"Qt::AlignBottom") return Align::Bottom;
  if (value == u"Qt::AlignLeft") return Align::Left;
  if (value == u"Qt::AlignRight") return Align::Right;
  return static_cast<Align>(-1);  // anything else matches no stored alignment
}

// The stored tab stops' widgets, in their stored tab order.
QList<QWidget*> StoredTabStops(const QWidget& form) {
  std::vector<const StoredComponent*> stops;
  for (const StoredComponent& c : kFormMain.components) {
    if (c.tabStop) {
      stops.push_back(&c);
    }
  }
  std::stable_sort(stops.begin(), stops.end(), [](auto* a, auto* b) { return a->tabOrder < b->tabOrder; });
  QList<QWidget*> widgets;
  for (const StoredComponent* c : stops) {
    widgets.append(form.findChild<QWidget*>(QString::fromUtf8(c->name), Qt::FindDirectChildrenOnly));
  }
  return widgets;
}

QRect Stored(const char* name) {
  const Rect r = FindStoredComponent(kFormMain, name)->bounds;
  return {r.x, r.y, r.width, r.height};
}

class FormLayoutTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { test::App().Reset(); }

  // The form as uic builds it from UnitFormMain.ui, held to the one stored layout
  // (window/FormMainLayout.h) that the Win32 shell builds its window from.
  void formIsTheStoredLayout() {
    TFormMain form;
    QCOMPARE(form.size(), QSize(kFormMain.client.width, kFormMain.client.height));
    QCOMPARE(form.minimumSize(), QSize(kFormMain.minClient.width, kFormMain.minClient.height));
    QCOMPARE(form.windowTitle(), QString::fromUtf8(kFormMain.caption));
    QCOMPARE(form.property("position").value<TForm::TPosition>(),
             kFormMain.desktopCenter ? TForm::poDesktopCenter : TForm::poDesigned);
    const QList<QWidget*> children = form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    QCOMPARE(children.size(), static_cast<qsizetype>(kFormMain.components.size()));
    for (std::size_t i = 0; i < kFormMain.components.size(); ++i) {
      const StoredComponent& c = kFormMain.components[i];
      const QString name = QString::fromUtf8(c.name);
      // In creation order, which is the order the anchored layout takes them in.
      QCOMPARE(children[static_cast<qsizetype>(i)]->objectName(), name);
      auto* widget = form.findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
      QVERIFY2(widget != nullptr, c.name);
      QCOMPARE(widget->geometry(), QRect(c.bounds.x, c.bounds.y, c.bounds.width, c.bounds.height));
      QCOMPARE(Anchors(*widget), c.anchors);
      QCOMPARE(AlignOf(*widget), c.align);
      QCOMPARE((widget->focusPolicy() & Qt::TabFocus) != 0, c.tabStop);
      switch (c.kind) {
        case StoredComponent::Button: {
          auto* button = qobject_cast<QPushButton*>(widget);
          QVERIFY2(button != nullptr, c.name);
          QCOMPARE(button->text(), QString::fromUtf8(c.caption));
          QVERIFY(!button->isDefault());
          QVERIFY(!button->autoDefault());
          break;
        }
        case StoredComponent::ListBox:
          QVERIFY2(qobject_cast<TListBox*>(widget) != nullptr, c.name);
          break;
        case StoredComponent::ProgressBar: {
          auto* bar = qobject_cast<TProgressBar*>(widget);
          QVERIFY2(bar != nullptr, c.name);
          QCOMPARE(bar->minimum(), 0);
          QCOMPARE(bar->maximum(), c.max);
          break;
        }
      }
      // Every component takes the window's font: the stored face and height.
      QCOMPARE(widget->font().family(), QString::fromUtf8(kFormMain.fontName));
      QCOMPARE(widget->font().pixelSize(), kFormMain.fontPixelSize);
    }
    // The tab stops follow one another in their stored order.
    const QList<QWidget*> tabStops = StoredTabStops(form);
    for (qsizetype i = 0; i + 1 < tabStops.size(); ++i) {
      QWidget* next = tabStops[i]->nextInFocusChain();
      while (next != nullptr && !tabStops.contains(next)) {
        next = next->nextInFocusChain();
      }
      QCOMPARE(next, tabStops[i + 1]);
    }
  }

  void storedSettings() {
    TFormMain form;
    QCOMPARE(form.ListBox->selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(!form.ListBox->isSortingEnabled());
    QCOMPARE(form.ProgressBar->minimum(), 0);
    QCOMPARE(form.ProgressBar->maximum(), 100);
    QCOMPARE(form.ProgressBar->value(), 0);
    QVERIFY(!form.ProgressBar->isTextVisible());
    QCOMPARE(form.OpenDialog->Filter,
             QStringLiteral("BMP ファイル (*.bmp)|*.bmp|PNG ファイル (*.png)|*.png|すべての画像 (*.bmp *.png)|*.bmp;*.png"));
    QCOMPARE(form.OpenDialog->InitialDir, QStringLiteral("C:\\Program Files\\KRVO"));
    QCOMPARE(form.OpenDialog->Options, unsigned{OpenDialogSettings::ofHideReadOnly | OpenDialogSettings::ofAllowMultiSelect |
                                                 OpenDialogSettings::ofEnableSizing});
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

  // The Win32 list cuts a long row with window/'s ElideMiddle, which is to be the rule
  // this list's rows follow (Qt's middle elision): the same text at every width, measured
  // in the list's font.
  void elisionIsTheWin32ListsRule_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("long folder") << QStringLiteral(
        "/home/mika/Pictures/a_folder_of_tiles_with_a_long_name/for_the_second_level/sea_tile.bmp");
    QTest::newRow("Japanese names") << QStringLiteral("/home/mika/写真/海と空のタイル/二面目の背景/海のタイル_01.bmp");
  }
  void elisionIsTheWin32ListsRule() {
    QFETCH(QString, path);
    TFormMain form;
    // Qt adds up its characters' advances in fractions of a pixel.
    const QFontMetrics metrics(form.ListBox->font());
    const QFontMetricsF fractions(form.ListBox->font());
    const auto measure = [&](std::string_view utf8) {
      return fractions.horizontalAdvance(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
    };
    int elided = 0;
    for (int width = 20; width <= metrics.horizontalAdvance(path) + 10; width += 3) {
      const QString ours = QString::fromStdString(ElideMiddle(path.toStdString(), width, measure));
      QVERIFY2(ours == metrics.elidedText(path, Qt::ElideMiddle, width), qPrintable(QString::number(width)));
      elided += ours != path ? 1 : 0;
    }
    QVERIFY(elided > 20);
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
    QTest::addColumn<QSize>("growth");  // how much larger than designed the window gets
    // The list box keeps its distance to the right and bottom edges; the bar stays on the
    // bottom edge across the whole width; 終了 keeps its place below the list's right end;
    // the other buttons stay. The window is not made smaller than it was laid out.
    QTest::newRow("100 wider, 60 taller") << QSize(420, 300) << QSize(100, 60);
    QTest::newRow("maximised on 1920 x 1080") << QSize(1920, 1080) << QSize(1600, 840);
    QTest::newRow("smaller than laid out") << QSize(60, 60) << QSize(0, 0);
  }
  void resize() {
    QFETCH(QSize, client);
    QFETCH(QSize, growth);
    const int dw = growth.width();
    const int dh = growth.height();
    TFormMain form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.resize(client);
    QTRY_COMPARE(form.ListBox->geometry(), Stored("ListBox").adjusted(0, 0, dw, dh));
    QCOMPARE(form.ProgressBar->geometry(), Stored("ProgressBar").translated(0, dh).adjusted(0, 0, dw, 0));
    QCOMPARE(form.ButtonQuit->geometry(), Stored("ButtonQuit").translated(dw, dh));
    QCOMPARE(form.ButtonOpen->geometry(), Stored("ButtonOpen"));
    QCOMPARE(form.ButtonClear->geometry(), Stored("ButtonClear"));
    QCOMPARE(form.ButtonExecute->geometry(), Stored("ButtonExecute"));
    // 終了 stays clear of the list, within the window, and answers a click.
    QVERIFY(!form.ButtonQuit->geometry().intersects(form.ListBox->geometry()));
    QVERIFY(form.rect().contains(form.ButtonQuit->geometry()));
    QCOMPARE(form.childAt(form.ButtonQuit->geometry().center()), form.ButtonQuit);
    // And back: nothing drifts.
    form.resize(kFormMain.client.width, kFormMain.client.height);
    QTRY_COMPARE(form.ListBox->geometry(), Stored("ListBox"));
    QCOMPARE(form.ProgressBar->geometry(), Stored("ProgressBar"));
    QCOMPARE(form.ButtonQuit->geometry(), Stored("ButtonQuit"));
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

  // The focus starts on the first tab stop, and Tab goes round the tab stops in their
  // stored order, passing over the list and the bar.
  void focusStartsOnTheFirstTabStopAndTabFollowsTheStoredOrder() {
    TFormMain form;
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    const QList<QWidget*> order = StoredTabStops(form);
    QTRY_COMPARE(QApplication::focusWidget(), order.first());
    for (qsizetype i = 1; i <= order.size(); ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), order[i % order.size()]);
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
