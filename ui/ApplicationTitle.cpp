#include "ui/ApplicationTitle.h"

#include "files/CodePage.h"

namespace tramelka {

QString ApplicationTitle(std::string_view programFile) {
  std::string_view name = programFile;
  if (const std::size_t sep = LastPathSeparator(name, PathCodePage()); sep != std::string_view::npos) {
    name.remove_prefix(sep + 1);
  }
  // No trail byte of a double-byte code page has the value of '.', so a byte search is safe.
  if (const std::size_t dot = name.find('.'); dot != std::string_view::npos) {
    name = name.substr(0, dot);
  }
  const QString title = QString::fromLocal8Bit(name.data(), static_cast<qsizetype>(name.size()));
  if (title.isEmpty()) {
    return title;
  }
  // The first character keeps its case, even when it lies outside the Basic Multilingual Plane.
  const qsizetype first = title.at(0).isHighSurrogate() && title.size() > 1 ? 2 : 1;
  return title.left(first) + title.mid(first).toLower();
}

}  // namespace tramelka
