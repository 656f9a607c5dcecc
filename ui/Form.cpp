#include "ui/Form.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QFile>
#include <QMetaEnum>
#include <QScreen>
#include <QShowEvent>

#include <algorithm>

#include "core/Exceptions.h"
#include "ui/Application.h"
#include "ui/FormLayout.h"

namespace tramelka {

namespace {

template <class Flags>
Flags FlagsProperty(const QObject& component, const char* property, Flags byDefault) {
  const QVariant value = component.property(property);
  if (!value.isValid()) {
    return byDefault;
  }
  bool ok = false;
  const int bits = QMetaEnum::fromType<Flags>().keysToValue(value.toString().toUtf8().constData(), &ok);
  if (!ok || value.typeId() != QMetaType::QString) {
    ThrowInvalidPropertyValue(QString::fromLatin1(property));
  }
  return Flags::fromInt(static_cast<typename Flags::Int>(bits));
}

}  // namespace

TForm::TForm(const QMetaObject& handlers, const QString& layoutFile, QWidget* owner)
    : QWidget(owner, Qt::Window) {
  QFile file(layoutFile);
  if (!file.open(QIODevice::ReadOnly)) {
    throw EFOpenError(FormatPath(msg::kFOpenError, layoutFile.toStdString()));
  }
  const FormLayout layout = ReadFormLayout(file, *this, handlers);
  for (const ClickBinding& click : layout.clicks) {
    connect(click.button, &QAbstractButton::clicked, this, [this, click] {
      // A handler runs like an event: an error that leaves it goes to the error box here,
      // at the point where the handler was entered.
      const auto handle = [&] { click.handler.invoke(this, Qt::DirectConnection, Q_ARG(QObject*, click.button)); };
      if (Application != nullptr) {
        Application->Dispatch(handle);
      } else {
        handle();
      }
    });
  }
  Arrange(layout.components);
}

void TForm::SetFontPixelSize(int pixels) {
  // Qt refuses a size of 0 or less with a warning, which makes the layout unreadable.
  QFont f = font();
  f.setPixelSize(pixels);
  setFont(f);
}

void TForm::ThrowMissing(const char* name) { ThrowComponentNotFound(QString::fromLatin1(name)); }

void TForm::Arrange(const QList<QObject*>& components) {
  const QSize client = size();
  for (QObject* component : components) {
    auto* widget = qobject_cast<QWidget*>(component);
    if (widget == nullptr) {
      continue;
    }
    const Qt::Alignment align = FlagsProperty(*widget, "align", Qt::Alignment());
    if (align != Qt::Alignment() && align != Qt::AlignTop && align != Qt::AlignBottom && align != Qt::AlignLeft &&
        align != Qt::AlignRight) {
      ThrowInvalidPropertyValue(QStringLiteral("align"));
    }
    const QRect g = widget->geometry();
    placements_.append({widget, FlagsProperty(*widget, "anchors", Qt::LeftEdge | Qt::TopEdge), align,
                        client.width() - (g.x() + g.width()), client.height() - (g.y() + g.height())});
  }
}

void TForm::Realign() {
  // Aligned components first, each taking its edge of what the ones before it left free.
  int freeLeft = 0;
  int freeTop = 0;
  int freeWidth = width();
  int freeHeight = height();
  for (const Placement& p : std::as_const(placements_)) {
    const int w = p.widget->width();
    const int h = p.widget->height();
    if (p.align == Qt::AlignTop) {
      p.widget->setGeometry(freeLeft, freeTop, freeWidth, h);
      freeTop += h;
      freeHeight = std::max(0, freeHeight - h);
    } else if (p.align == Qt::AlignBottom) {
      p.widget->setGeometry(freeLeft, freeTop + freeHeight - h, freeWidth, h);
      freeHeight = std::max(0, freeHeight - h);
    } else if (p.align == Qt::AlignLeft) {
      p.widget->setGeometry(freeLeft, freeTop, w, freeHeight);
      freeLeft += w;
      freeWidth = std::max(0, freeWidth - w);
    } else if (p.align == Qt::AlignRight) {
      p.widget->setGeometry(freeLeft + freeWidth - w, freeTop, w, freeHeight);
      freeWidth = std::max(0, freeWidth - w);
    }
  }
  // Then the anchored ones: an edge anchored to the client area keeps its designed distance
  // from it; a component anchored on both sides of a direction stretches in it.
  for (const Placement& p : std::as_const(placements_)) {
    if (p.align != Qt::Alignment()) {
      continue;
    }
    QRect g = p.widget->geometry();
    if (p.anchors.testFlag(Qt::RightEdge)) {
      if (p.anchors.testFlag(Qt::LeftEdge)) {
        g.setWidth(std::max(0, width() - g.x() - p.right));
      } else {
        g.moveLeft(width() - p.right - g.width());
      }
    }
    if (p.anchors.testFlag(Qt::BottomEdge)) {
      if (p.anchors.testFlag(Qt::TopEdge)) {
        g.setHeight(std::max(0, height() - g.y() - p.bottom));
      } else {
        g.moveTop(height() - p.bottom - g.height());
      }
    }
    p.widget->setGeometry(g);
  }
}

void TForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Realign();
}

void TForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (placed_) {
    return;
  }
  placed_ = true;
  if (position_ == poDesktopCenter) {
    move(DesktopCenter(screen()->virtualGeometry(), frameGeometry().size()));
  }
}

void TForm::closeEvent(QCloseEvent* event) {
  if (Application != nullptr && Application->MainForm() == this) {
    // Closing the main window ends the program. The window stays on screen until the
    // program has ended, so that a run in progress is seen to the end.
    event->ignore();
    Application->Terminate();
    return;
  }
  QWidget::closeEvent(event);
}

QPoint DesktopCenter(const QRect& desktop, const QSize& window) {
  return {desktop.x() + std::max(0, (desktop.width() - window.width()) / 2),
          desktop.y() + std::max(0, (desktop.height() - window.height()) / 2)};
}

}  // namespace tramelka
