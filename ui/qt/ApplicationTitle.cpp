#include "ui/qt/ApplicationTitle.h"

#include "window/ApplicationTitle.h"

namespace tramelka::qt {

QString ApplicationTitle(std::string_view programFile) {
  const std::string_view name = TitleName(programFile);
  const QString title = QString::fromLocal8Bit(name.data(), static_cast<qsizetype>(name.size()));
  if (title.isEmpty()) {
    return title;
  }
  // The first character keeps its case, even when it lies outside the Basic Multilingual Plane.
  const qsizetype first = title.at(0).isHighSurrogate() && title.size() > 1 ? 2 : 1;
  return title.left(first) + title.mid(first).toLower();
}

}  // namespace tramelka::qt
