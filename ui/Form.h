#pragma once
// A window built from its stored layout: its components as the layout gives them, laid out
// again by their anchors and alignment whenever the window is resized, placed on the
// desktop when first shown, and ending the program when it is the main window and closed.

#include <QList>
#include <QMetaObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

namespace tramelka {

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
  // Reads `layoutFile` (a file or a Qt resource path) into the new window; its click
  // handlers are the slots of `handlers`, the class of the window being built. Raises an
  // error of the Exception family when the layout cannot be read.
  TForm(const QMetaObject& handlers, const QString& layoutFile, QWidget* owner = nullptr);

  // The component of the layout named `name`, of class T.
  template <class T>
  T* Component(const char* name) const {
    T* component = findChild<T*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
    if (component == nullptr) {
      ThrowMissing(name);
    }
    return component;
  }

  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  struct Placement {
    QWidget* widget;
    Qt::Edges anchors;
    Qt::Alignment align;  // one edge, or none
    int right;            // distance from the client area's right edge, as designed
    int bottom;           // likewise from its bottom edge
  };

  [[noreturn]] static void ThrowMissing(const char* name);
  void Arrange(const QList<QObject*>& components);
  void Realign();

  QList<Placement> placements_;
  TPosition position_ = poDesigned;
  bool placed_ = false;
};

// The top-left corner that centres a window of outer size `window` on `desktop`; a window
// larger than the desktop goes to its top-left corner.
QPoint DesktopCenter(const QRect& desktop, const QSize& window);

}  // namespace tramelka
