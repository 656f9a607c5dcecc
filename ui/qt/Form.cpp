/*
 * Keeps a window's child widgets in place as it is resized, puts the window on the desktop when
 * shown, and routes clicks and closing through the application object. Arrange records each
 * child's geometry, anchors and alignment against the window's size at that moment, so it has to
 * follow the placing of the children; later resize events go through Realign, which has layout_
 * work out the new rectangles.
 */
#include "ui/qt/Form.h"

#include <QCloseEvent>
#include <QMetaEnum>
#include <QScreen>
#include <QShowEvent>

#include <vector>

#include "core/Exceptions.h"
#include "ui/qt/Application.h"

namespace tramelka::qt {

namespace {

Rect ToRect(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

// A layout property holding Qt's keys ("Qt::RightEdge|Qt::BottomEdge"); `byDefault` when
// it is not there.
template <class Flags>
Flags FlagsProperty(const QWidget& component, const char* property, Flags byDefault) {
  const QVariant value = component.property(property);
  if (!value.isValid()) {
    return byDefault;
  }
  bool ok = false;
  // One unknown key spoils the whole value and raises the error; the default is only for a missing
  // property.
  const int bits = QMetaEnum::fromType<Flags>().keysToValue(value.toString().toUtf8().constData(), &ok);
  if (!ok) {
    throw EReadError(FormatPath("プロパティ %s の値が無効です", property));
  }
  return Flags::fromInt(static_cast<typename Flags::Int>(bits));
}

// Only a single flag counts: Qt::AlignLeft|Qt::AlignTop equals none of the four and gives None.
Align ToAlign(Qt::Alignment align) {
  if (align == Qt::AlignTop) return Align::Top;
  if (align == Qt::AlignBottom) return Align::Bottom;
  if (align == Qt::AlignLeft) return Align::Left;
  if (align == Qt::AlignRight) return Align::Right;
  return Align::None;
}

unsigned ToAnchors(Qt::Edges edges) {
  return (edges.testFlag(Qt::LeftEdge) ? kAnchorLeft : 0u) | (edges.testFlag(Qt::TopEdge) ? kAnchorTop : 0u) |
         (edges.testFlag(Qt::RightEdge) ? kAnchorRight : 0u) | (edges.testFlag(Qt::BottomEdge) ? kAnchorBottom : 0u);
}

}  // namespace

TForm::TForm(QWidget* owner) : QWidget(owner, Qt::Window) {}

void TForm::SetFontPixelSize(int pixels) {
  // Qt refuses a size of 0 or less with a warning.
  QFont f = font();
  f.setPixelSize(pixels);
  setFont(f);
}

void TForm::Handle(const std::function<void()>& handler) {
  // Without an application object an error from the handler goes straight to the caller.
  if (Application != nullptr) {
    Application->Dispatch(handler);
  } else {
    handler();
  }
}

void TForm::Arrange() {
  const Size client{width(), height()};
  for (QWidget* widget : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // Both take the child in the same order, which Realign's indexes rely on. A second Arrange
    // would add each child again.
    components_.append(widget);
    layout_.Add(ToRect(widget->geometry()), client,
                ToAnchors(FlagsProperty(*widget, "anchors", Qt::LeftEdge | Qt::TopEdge)),
                ToAlign(FlagsProperty(*widget, "align", Qt::Alignment())));
  }
}

void TForm::Realign() {
  std::vector<Rect> rects;
  rects.reserve(static_cast<std::size_t>(components_.size()));
  for (const QWidget* widget : std::as_const(components_)) {
    rects.push_back(ToRect(widget->geometry()));
  }
  layout_.Realign({width(), height()}, rects);
  for (qsizetype i = 0; i < components_.size(); ++i) {
    const Rect& r = rects[static_cast<std::size_t>(i)];
    components_[i]->setGeometry(r.x, r.y, r.width, r.height);
  }
}

void TForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Realign();
}

void TForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  const QRect desktop = screen()->virtualGeometry();
  // The size with the frame, so that title bar and borders count in the placing.
  const QSize outer = frameGeometry().size();
  if (const std::optional<Point> at =
          firstShowing_.Place(position_ == poDesktopCenter, ToRect(desktop), {outer.width(), outer.height()})) {
    move(at->x, at->y);
  }
}

void TForm::closeEvent(QCloseEvent* event) {
  // The main window refuses the event and stays while the program ends; other windows close as
  // usual.
  if (Application != nullptr && Application->CloseRequest(this)) {
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

}  // namespace tramelka::qt
