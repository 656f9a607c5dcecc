#pragma once
// The reader of a window's stored layout: a Qt Designer .ui file, read by Qt's own loader,
// with the few parts of this program's windows that the format or the loader cannot carry.
//
//   <ui version="4.0">
//    <class>TFormMain</class>                  the window class the layout belongs to
//    <widget class="QWidget" name="FormMain">  the window: its properties, then each
//     <property name="windowTitle">...           component in creation order, as a
//     <widget class="QPushButton" ...>           <widget> or, with no place in the window,
//     <object class="TOpenDialog" ...>           an <object> (read here, not by Qt)
//    </widget>
//    <tabstops>...</tabstops>                  the components in tab order
//    <connections>...</connections>            click handlers, named by their signature
//   </ui>                                      (bound here, not by Qt)
//
// A property is one of the component's own (by Qt's property name) or, marked
// stdset="0", a string the window reads after building it ("anchors", "align").

#include <QList>
#include <QMetaMethod>
#include <QString>

class QAbstractButton;
class QIODevice;
class QObject;
class QWidget;

namespace tramelka {

struct ClickBinding {
  QAbstractButton* button = nullptr;
  QMetaMethod handler;  // a slot taking the sender (QObject*)
};

struct FormLayout {
  QList<QObject*> components;  // children of the window, in creation order
  QList<ClickBinding> clicks;
};

// Builds `form` from the layout in `source`: sets its properties, creates its components
// as its children, sets their tab order and resolves each click binding among the slots
// of `handlers`. Raises EReadError when the layout cannot be read: not well-formed, an
// unknown element, class, property, property value, component or handler.
FormLayout ReadFormLayout(QIODevice& source, QWidget& form, const QMetaObject& handlers);

// Raises the error for a component the window needs that the layout does not give.
[[noreturn]] void ThrowComponentNotFound(const QString& name);
// Raises the error for a property value the window cannot use.
[[noreturn]] void ThrowInvalidPropertyValue(const QString& name);

}  // namespace tramelka
