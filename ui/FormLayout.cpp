#include "ui/FormLayout.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QCoreApplication>
#include <QDomDocument>
#include <QHash>
#include <QIODevice>
#include <QMetaProperty>
#include <QPushButton>
#include <QStringList>
#include <QThread>
#include <QUiLoader>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>

#include "core/Exceptions.h"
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

template <class Base>
struct ComponentClass {
  const char* name;
  std::function<Base*(QWidget& owner)> create;
};

// The classes a layout may name: the window's controls, and the components without a
// place in the window.
const QList<ComponentClass<QWidget>>& WidgetClasses() {
  static const QList<ComponentClass<QWidget>> classes = {
      {"QPushButton", [](QWidget& owner) { return new QPushButton(&owner); }},
      {"TListBox", [](QWidget& owner) { return new TListBox(&owner); }},
      {"TProgressBar", [](QWidget& owner) { return new TProgressBar(&owner); }},
  };
  return classes;
}

const QList<ComponentClass<QObject>>& ObjectClasses() {
  static const QList<ComponentClass<QObject>> classes = {
      {"TOpenDialog", [](QWidget& owner) { return new TOpenDialog(&owner); }},
  };
  return classes;
}

QString UnqualifiedName(const char* className) {
  const QString name = QString::fromLatin1(className);
  const qsizetype colons = name.lastIndexOf(QLatin1String("::"));
  return colons < 0 ? name : name.mid(colons + 2);
}

QList<QDomElement> Children(const QDomElement& parent, const QString& tag) {
  QList<QDomElement> children;
  for (QDomElement e = parent.firstChildElement(tag); !e.isNull(); e = e.nextSiblingElement(tag)) {
    children.append(e);
  }
  return children;
}

// Qt's loader, building into a window that already exists and creating only the classes
// above. It never looks for Designer plug-ins, and it leaves the captions as stored.
class Loader final : public QUiLoader {
 public:
  explicit Loader(QWidget& form) : form_(form) {
    clearPluginPaths();
    setTranslationEnabled(false);
  }

  QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
    QWidget* widget = nullptr;
    if (parent == nullptr) {
      widget = className == u"QWidget" ? &form_ : nullptr;
    } else {
      for (const auto& c : WidgetClasses()) {
        if (className == QLatin1String(c.name)) {
          widget = c.create(*parent);
          created_.append(widget);
        }
      }
    }
    if (widget == nullptr) {
      if (unknownClass_.isEmpty()) {
        unknownClass_ = className;
      }
      return nullptr;
    }
    widget->setObjectName(name);
    return widget;
  }

  // The components created, in creation order.
  const QList<QObject*>& Created() const { return created_; }
  // The first class the layout named that the loader may not create.
  const QString& UnknownClass() const { return unknownClass_; }

 private:
  QWidget& form_;
  QList<QObject*> created_;
  QString unknownClass_;
};

// Holds what Qt says while it reads a layout. Qt's loader reports a part it cannot use
// (a value it cannot read, a tab stop it cannot find) as a warning and goes on; here each
// such warning makes the layout unreadable.
class LoaderWarnings {
 public:
  LoaderWarnings() {
    current_ = this;
    previous_ = qInstallMessageHandler(&Collect);
  }
  ~LoaderWarnings() {
    qInstallMessageHandler(previous_);
    current_ = nullptr;
  }
  LoaderWarnings(const LoaderWarnings&) = delete;
  LoaderWarnings& operator=(const LoaderWarnings&) = delete;

  bool Any() const { return !texts_.isEmpty(); }

 private:
  static void Collect(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    LoaderWarnings* current = current_.load();
    // Only what the loader says counts: it runs on this thread, and Qt's other threads
    // (the display connection, D-Bus) may speak at the same time.
    if (current != nullptr && type != QtDebugMsg && type != QtInfoMsg &&
        QThread::currentThread() == current->thread_) {
      current->texts_.append(text);
      return;
    }
    const QtMessageHandler previous = current != nullptr ? current->previous_ : nullptr;
    if (previous != nullptr) {
      previous(type, context, text);
    } else {
      std::fprintf(stderr, "%s\n", qUtf8Printable(qFormatLogMessage(type, context, text)));
    }
  }

  static inline std::atomic<LoaderWarnings*> current_ = nullptr;
  QThread* const thread_ = QThread::currentThread();
  QtMessageHandler previous_ = nullptr;
  QStringList texts_;
};

class LayoutReader {
 public:
  LayoutReader(QWidget& form, const QMetaObject& handlers) : form_(form), handlers_(handlers) {}

  FormLayout Read(QIODevice& source) {
    QDomDocument document;
    if (!document.setContent(&source)) {
      Fail(kInvalidFormat);
    }
    QDomElement ui = document.documentElement();
    if (ui.tagName() != u"ui") {
      Fail(kInvalidFormat);
    }
    const QDomElement className = ui.firstChildElement(QStringLiteral("class"));
    if (!className.isNull() && className.text() != UnqualifiedName(handlers_.className())) {
      Fail(kClassNotFound, className.text());
    }
    QDomElement window = ui.firstChildElement(QStringLiteral("widget"));
    if (window.isNull()) {
      Fail(kInvalidFormat);
    }
    // Qt's layout format has no place for a component that is not a widget, and Qt's loader
    // binds a signal only to a slot that takes no more than the signal gives: a click gives
    // nothing, and the handlers here take the component clicked. Those two parts are read
    // here; the loader gets the rest.
    QList<QDomElement> objects = Children(window, QStringLiteral("object"));
    for (const QDomElement& object : objects) {
      window.removeChild(object);
    }
    const QDomElement connections = ui.firstChildElement(QStringLiteral("connections"));
    ui.removeChild(connections);

    Load(document.toByteArray());
    CheckProperties(window, form_);
    for (const QDomElement& widget : Children(window, QStringLiteral("widget"))) {
      CheckProperties(widget, *Component(widget.attribute(QStringLiteral("name"))));
    }
    for (const QDomElement& tabStop :
         Children(ui.firstChildElement(QStringLiteral("tabstops")), QStringLiteral("tabstop"))) {
      Component(tabStop.text().trimmed());
    }
    // Anything else Qt's loader could not use.
    if (warned_) {
      Fail(kInvalidFormat);
    }
    for (const QDomElement& object : objects) {
      ReadObject(object);
    }
    for (const QDomElement& connection : Children(connections, QStringLiteral("connection"))) {
      ReadConnection(connection);
    }
    return std::move(layout_);
  }

 private:
  void Load(const QByteArray& layout) {
    QByteArray bytes = layout;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // Qt's loader, when made, loads every Designer plug-in in the "designer" folder beside
    // Qt's plug-ins (Qt Quick's pulls in Qt Quick and QML: 7 MiB more at start-up). Made
    // while Qt knows no plug-in folder, it loads none.
    const QStringList pluginFolders = QCoreApplication::libraryPaths();
    QCoreApplication::setLibraryPaths({});
    std::optional<Loader> made;
    try {
      made.emplace(form_);
    } catch (...) {
      QCoreApplication::setLibraryPaths(pluginFolders);
      throw;
    }
    QCoreApplication::setLibraryPaths(pluginFolders);
    Loader& loader = *made;
    bool warned = false;
    QWidget* loaded = nullptr;
    {
      const LoaderWarnings warnings;
      loaded = loader.load(&buffer);
      warned = warnings.Any();
    }
    if (!loader.UnknownClass().isEmpty()) {
      Fail(kClassNotFound, loader.UnknownClass());
    }
    if (loaded != &form_) {
      Fail(kInvalidFormat);
    }
    warned_ = warned;
    for (QObject* component : loader.Created()) {
      if (!UniqueName(component->objectName())) {
        Fail(kInvalidFormat);
      }
      layout_.components.append(component);
    }
  }

  // Whether a component may take `name`: every component has a name of its own.
  bool UniqueName(const QString& name) const {
    return !name.isEmpty() && name != form_.objectName() &&
           std::none_of(layout_.components.begin(), layout_.components.end(),
                        [&](const QObject* c) { return c->objectName() == name; });
  }

  QObject* Component(const QString& name) {
    for (QObject* component : std::as_const(layout_.components)) {
      if (component->objectName() == name) {
        return component;
      }
    }
    Fail(kComponentNotFound, name);
  }

  // Qt's loader takes a property it does not know as a new one of the object's own, a number
  // it cannot read as 0 and an enumeration key it cannot find as some value, all without a
  // word; each is an error here, as a misspelt layout must not build a different window.
  void CheckProperties(const QDomElement& element, QObject& target) {
    for (const QDomElement& property : Children(element, QStringLiteral("property"))) {
      const QString name = property.attribute(QStringLiteral("name"));
      if (property.attribute(QStringLiteral("stdset")) == u"0") {
        continue;
      }
      const int index = target.metaObject()->indexOfProperty(name.toUtf8().constData());
      if (index < 0) {
        Fail(kPropertyNotFound, name);
      }
      const QDomElement value = property.firstChildElement();
      if (value.tagName() == u"enum" || value.tagName() == u"set") {
        Enumeration(target.metaObject()->property(index), value.text(), name);
      }
      for (const QString& tag : {QStringLiteral("number"), QStringLiteral("x"), QStringLiteral("y"),
                                 QStringLiteral("width"), QStringLiteral("height")}) {
        const QDomNodeList numbers = property.elementsByTagName(tag);
        for (int i = 0; i < numbers.size(); ++i) {
          bool ok = false;
          numbers.at(i).toElement().text().trimmed().toInt(&ok);
          if (!ok) {
            Fail(kInvalidPropertyValue, name);
          }
        }
      }
    }
  }

  static int Enumeration(const QMetaProperty& property, const QString& keys, const QString& name) {
    bool ok = false;
    const int bits = property.isEnumType() ? property.enumerator().keysToValue(keys.toUtf8().constData(), &ok) : 0;
    if (!ok) {
      Fail(kInvalidPropertyValue, name);
    }
    return bits;
  }

  // A component without a place in the window: its class, then its own properties, each a
  // string or an enumeration.
  void ReadObject(const QDomElement& element) {
    const QString className = element.attribute(QStringLiteral("class"));
    const QString name = element.attribute(QStringLiteral("name"));
    const auto known = std::find_if(ObjectClasses().begin(), ObjectClasses().end(),
                                    [&](const auto& c) { return className == QLatin1String(c.name); });
    if (known == ObjectClasses().end()) {
      Fail(kClassNotFound, className);
    }
    if (!UniqueName(name)) {
      Fail(kInvalidFormat);
    }
    QObject* object = known->create(form_);
    object->setObjectName(name);
    layout_.components.append(object);
    for (const QDomElement& property : Children(element, QStringLiteral("property"))) {
      const QString propertyName = property.attribute(QStringLiteral("name"));
      const QMetaObject* meta = object->metaObject();
      const int index = meta->indexOfProperty(propertyName.toUtf8().constData());
      if (index < 0) {
        Fail(kPropertyNotFound, propertyName);
      }
      const QMetaProperty metaProperty = meta->property(index);
      const QDomElement value = property.firstChildElement();
      QVariant variant;
      if (value.tagName() == u"string" && !metaProperty.isEnumType()) {
        variant = value.text();
      } else if (value.tagName() == u"enum" || value.tagName() == u"set") {
        const int bits = Enumeration(metaProperty, value.text(), propertyName);
        variant = QVariant(metaProperty.metaType(), &bits);
      }
      if (!variant.isValid() || !metaProperty.write(object, variant)) {
        Fail(kInvalidPropertyValue, propertyName);
      }
    }
  }

  // A click binding: a button's click() to a slot of the window class that takes the sender.
  void ReadConnection(const QDomElement& connection) {
    const auto part = [&](const char* tag) {
      return connection.firstChildElement(QString::fromLatin1(tag)).text().trimmed();
    };
    auto* button = qobject_cast<QAbstractButton*>(Component(part("sender")));
    if (button == nullptr ||
        QMetaObject::normalizedSignature(part("signal").toUtf8().constData()) != QByteArrayLiteral("clicked()")) {
      Fail(kInvalidFormat);
    }
    if (part("receiver") != form_.objectName()) {
      Fail(kComponentNotFound, part("receiver"));
    }
    const QString slot = part("slot");
    const int index = handlers_.indexOfSlot(QMetaObject::normalizedSignature(slot.toUtf8().constData()));
    if (index < 0 || handlers_.method(index).parameterCount() != 1 ||
        handlers_.method(index).parameterMetaType(0) != QMetaType::fromType<QObject*>()) {
      Fail(kMethodNotFound, slot);
    }
    layout_.clicks.append({button, handlers_.method(index)});
  }

  QWidget& form_;
  const QMetaObject& handlers_;
  FormLayout layout_;
  bool warned_ = false;
};

}  // namespace

FormLayout ReadFormLayout(QIODevice& source, QWidget& form, const QMetaObject& handlers) {
  return LayoutReader(form, handlers).Read(source);
}

void ThrowComponentNotFound(const QString& name) { Fail(kComponentNotFound, name); }

void ThrowInvalidPropertyValue(const QString& name) { Fail(kInvalidPropertyValue, name); }

}  // namespace tramelka
