#include "ui/FormLayout.h"

#include <QAbstractButton>
#include <QFont>
#include <QHash>
#include <QIODevice>
#include <QMetaProperty>
#include <QPushButton>
#include <QRect>
#include <QVariant>
#include <QXmlStreamReader>

#include <functional>

#include "platform/Exceptions.h"
#include "ui/Controls.h"
#include "ui/OpenDialog.h"

namespace tramelka {

namespace {

// The texts of a layout that cannot be read.
constexpr const char* kInvalidFormat = "無効なストリーム形式です";
constexpr const char* kClassNotFound = "クラス %s が見つかりません";
constexpr const char* kPropertyNotFound = "プロパティ %s は存在しません";
constexpr const char* kInvalidPropertyValue = "プロパティ %s の値が無効です";
constexpr const char* kMethodNotFound = "メソッド %s が見つかりません";
constexpr const char* kComponentNotFound = "コンポーネント %s が見つかりません";

[[noreturn]] void Fail(const char* text, const QString& name = {}) {
  throw EReadError(FormatPath(text, name.toStdString()));
}

struct ComponentClass {
  const char* name;
  bool isWidget;
  std::function<QObject*(QWidget& owner)> create;
};

// The classes a layout may name.
const QList<ComponentClass>& ComponentClasses() {
  static const QList<ComponentClass> classes = {
      {"QPushButton", true, [](QWidget& owner) { return new QPushButton(&owner); }},
      {"TListBox", true, [](QWidget& owner) { return new TListBox(&owner); }},
      {"TProgressBar", true, [](QWidget& owner) { return new TProgressBar(&owner); }},
      {"TOpenDialog", false, [](QWidget& owner) { return new TOpenDialog(&owner); }},
  };
  return classes;
}

QString UnqualifiedName(const char* className) {
  const QString name = QString::fromLatin1(className);
  const qsizetype colons = name.lastIndexOf(QLatin1String("::"));
  return colons < 0 ? name : name.mid(colons + 2);
}

class LayoutReader {
 public:
  LayoutReader(QIODevice& source, QWidget& form, const QMetaObject& handlers)
      : xml_(&source), form_(form), handlers_(handlers) {}

  FormLayout Read() {
    if (!xml_.readNextStartElement() || xml_.name() != u"ui") {
      Fail(kInvalidFormat);
    }
    bool formRead = false;
    while (xml_.readNextStartElement()) {
      if (xml_.name() == u"class") {
        const QString name = xml_.readElementText();
        if (name != UnqualifiedName(handlers_.className())) {
          Fail(kClassNotFound, name);
        }
      } else if (xml_.name() == u"widget" && !formRead) {
        ReadForm();
        formRead = true;
      } else if (xml_.name() == u"tabstops") {
        ReadTabStops();
      } else if (xml_.name() == u"connections") {
        ReadConnections();
      } else {
        Fail(kInvalidFormat);
      }
    }
    if (xml_.hasError() || !formRead) {
      Fail(kInvalidFormat);
    }
    return std::move(layout_);
  }

 private:
  QString Attribute(const char* name) const { return xml_.attributes().value(QLatin1String(name)).toString(); }

  // Reads the text of the current element, which must hold no elements of its own.
  QString Text() {
    QString text = xml_.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
    if (xml_.hasError()) {
      Fail(kInvalidFormat);
    }
    return text;
  }

  int Number(const QString& property) {
    bool ok = false;
    const int n = Text().trimmed().toInt(&ok);
    if (!ok) {
      Fail(kInvalidPropertyValue, property);
    }
    return n;
  }

  bool Bool(const QString& property) {
    const QString text = Text().trimmed();
    if (text != u"true" && text != u"false") {
      Fail(kInvalidPropertyValue, property);
    }
    return text == u"true";
  }

  // Reads the children of a compound value (<rect>, <font>) by name.
  void Fields(const std::function<void(QStringView field)>& read) {
    while (xml_.readNextStartElement()) {
      read(xml_.name());
    }
    if (xml_.hasError()) {
      Fail(kInvalidFormat);
    }
  }

  QVariant Value(const QString& property) {
    if (!xml_.readNextStartElement()) {
      Fail(kInvalidFormat);
    }
    const QString type = xml_.name().toString();
    QVariant value;
    if (type == u"string" || type == u"cstring" || type == u"enum" || type == u"set") {
      value = Text();
    } else if (type == u"number") {
      value = Number(property);
    } else if (type == u"bool") {
      value = Bool(property);
    } else if (type == u"rect") {
      QRect rect;
      Fields([&](QStringView field) {
        if (field == u"x") rect.moveLeft(Number(property));
        else if (field == u"y") rect.moveTop(Number(property));
        else if (field == u"width") rect.setWidth(Number(property));
        else if (field == u"height") rect.setHeight(Number(property));
        else Fail(kInvalidFormat);
      });
      value = rect;
    } else if (type == u"font") {
      QFont font;
      Fields([&](QStringView field) {
        if (field == u"family") font.setFamily(Text());
        else if (field == u"pixelsize") font.setPixelSize(Number(property));
        else if (field == u"bold") font.setBold(Bool(property));
        else if (field == u"italic") font.setItalic(Bool(property));
        else if (field == u"underline") font.setUnderline(Bool(property));
        else if (field == u"strikeout") font.setStrikeOut(Bool(property));
        else Fail(kInvalidFormat);
      });
      value = font;
    } else {
      Fail(kInvalidFormat);
    }
    // Nothing may follow the value inside <property>.
    if (xml_.readNextStartElement() || xml_.hasError()) {
      Fail(kInvalidFormat);
    }
    return value;
  }

  void ReadProperty(QObject& target) {
    const QString name = Attribute("name");
    const bool standard = Attribute("stdset") != u"0";
    QVariant value = Value(name);
    if (!standard) {
      target.setProperty(name.toUtf8().constData(), value);
      return;
    }
    const QMetaObject* meta = target.metaObject();
    const int index = meta->indexOfProperty(name.toUtf8().constData());
    if (index < 0) {
      Fail(kPropertyNotFound, name);
    }
    const QMetaProperty property = meta->property(index);
    if (property.isEnumType()) {
      bool ok = false;
      const int bits = property.enumerator().keysToValue(value.toString().toUtf8().constData(), &ok);
      if (!ok || value.typeId() != QMetaType::QString || property.metaType().sizeOf() != sizeof bits) {
        Fail(kInvalidPropertyValue, name);
      }
      value = QVariant(property.metaType(), &bits);
    }
    if (!property.write(&target, value)) {
      Fail(kInvalidPropertyValue, name);
    }
  }

  void ReadForm() {
    if (Attribute("class") != u"QWidget") {
      Fail(kClassNotFound, Attribute("class"));
    }
    form_.setObjectName(Attribute("name"));
    while (xml_.readNextStartElement()) {
      if (xml_.name() == u"property") {
        ReadProperty(form_);
      } else if (xml_.name() == u"widget") {
        ReadComponent(true);
      } else if (xml_.name() == u"object") {
        ReadComponent(false);
      } else {
        Fail(kInvalidFormat);
      }
    }
  }

  void ReadComponent(bool isWidget) {
    const QString className = Attribute("class");
    const QString name = Attribute("name");
    if (name.isEmpty() || name == form_.objectName() || components_.contains(name)) {
      Fail(kInvalidFormat);
    }
    QObject* component = nullptr;
    for (const ComponentClass& c : ComponentClasses()) {
      if (className == QLatin1String(c.name) && c.isWidget == isWidget) {
        component = c.create(form_);
      }
    }
    if (component == nullptr) {
      Fail(kClassNotFound, className);
    }
    component->setObjectName(name);
    components_.insert(name, component);
    layout_.components.append(component);
    while (xml_.readNextStartElement()) {
      if (xml_.name() != u"property") {
        Fail(kInvalidFormat);
      }
      ReadProperty(*component);
    }
  }

  QWidget* ComponentWidget(const QString& name) {
    auto* widget = qobject_cast<QWidget*>(components_.value(name));
    if (widget == nullptr) {
      Fail(kComponentNotFound, name);
    }
    return widget;
  }

  void ReadTabStops() {
    QWidget* previous = nullptr;
    while (xml_.readNextStartElement()) {
      if (xml_.name() != u"tabstop") {
        Fail(kInvalidFormat);
      }
      QWidget* widget = ComponentWidget(Text().trimmed());
      if (previous != nullptr) {
        QWidget::setTabOrder(previous, widget);
      }
      previous = widget;
    }
  }

  void ReadConnections() {
    while (xml_.readNextStartElement()) {
      if (xml_.name() != u"connection") {
        Fail(kInvalidFormat);
      }
      QHash<QString, QString> parts;
      Fields([&](QStringView field) {
        const QString key = field.toString();
        parts.insert(key, Text().trimmed());
      });
      const QString sender = parts.value(QStringLiteral("sender"));
      auto* button = qobject_cast<QAbstractButton*>(ComponentWidget(sender));
      // A click is the one event a component can bind.
      if (button == nullptr || QMetaObject::normalizedSignature(parts.value(QStringLiteral("signal")).toUtf8()) !=
                                   QByteArrayLiteral("clicked()")) {
        Fail(kInvalidFormat);
      }
      if (parts.value(QStringLiteral("receiver")) != form_.objectName()) {
        Fail(kComponentNotFound, parts.value(QStringLiteral("receiver")));
      }
      const QString slot = parts.value(QStringLiteral("slot"));
      const int index = handlers_.indexOfSlot(QMetaObject::normalizedSignature(slot.toUtf8().constData()));
      if (index < 0 || handlers_.method(index).parameterCount() != 1 ||
          handlers_.method(index).parameterMetaType(0) != QMetaType::fromType<QObject*>()) {
        Fail(kMethodNotFound, slot);
      }
      layout_.clicks.append({button, handlers_.method(index)});
    }
  }

  QXmlStreamReader xml_;
  QWidget& form_;
  const QMetaObject& handlers_;
  QHash<QString, QObject*> components_;
  FormLayout layout_;
};

}  // namespace

FormLayout ReadFormLayout(QIODevice& source, QWidget& form, const QMetaObject& handlers) {
  return LayoutReader(source, form, handlers).Read();
}

void ThrowComponentNotFound(const QString& name) { Fail(kComponentNotFound, name); }

void ThrowInvalidPropertyValue(const QString& name) { Fail(kInvalidPropertyValue, name); }

}  // namespace tramelka
