#pragma once
// A window as its stored layout builds it: its components laid out again by their
// anchors and alignment whenever the window is resized, the window placed on the desktop
// when first shown, its buttons' clicks handled like events, and the program ending when
// it is the main window and closed. The rules are window/'s; this is their Qt side.

#include <QAbstractButton>
#include <QList>
#include <QWidget>

#include <functional>

#include "window/Placement.h"

namespace tramelka::qt {

class TForm : public QWidget {
  Q_OBJECT
  Q_PROPERTY(TPosition position MEMBER position_)
  Q_PROPERTY(int fontPixelSize READ FontPixelSize WRITE SetFontPixelSize)

 public:
  // Where the window goes when it is first shown.
  enum TPosition {
    poDesigned,       // where the layout puts it
    poDesktopCenter,  // in the middle of the desktop that spans all screens
  };
  Q_ENUM(TPosition)

  // The height of the window's text in pixels, whatever the screen's resolution; the
  // components take the window's font.
  int FontPixelSize() const { return font().pixelSize(); }
  void SetFontPixelSize(int pixels);

 protected:
  explicit TForm(QWidget* owner = nullptr);

  // Takes the components as the layout has just placed them, in creation order, with their
  // "anchors" and "align" (Qt::Edges and Qt::Alignment keys; by default the left and top
  // edges, and no alignment). From now on they follow the window's size.
  void Arrange();

  // Binds a button's click to a handler that takes the sender. The handler runs like an
  // event: an error that leaves it goes to the error box at that point.
  template <class Form>
  void BindClick(QAbstractButton* button, void (Form::*handler)(QObject*)) {
    connect(button, &QAbstractButton::clicked, this,
            [this, button, handler] { Handle([&] { (static_cast<Form*>(this)->*handler)(button); }); });
  }

  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  static void Handle(const std::function<void()>& handler);
  void Realign();

  QList<QWidget*> components_;
  ComponentLayout layout_;
  TPosition position_ = poDesigned;
  FirstShowing firstShowing_;
};

}  // namespace tramelka::qt
