/*
 * Cuts the name out of the program file's path, decodes it from the local 8-bit encoding to UTF-8
 * and hands it on with Qt's lower-casing.
 */
#include "ui/qt/ApplicationTitle.h"

#include <QString>

#include "window/ApplicationTitle.h"

namespace tramelka::qt {

std::string ApplicationTitle(std::string_view programFile) {
  const std::string_view name = TitleName(programFile);
  const std::string text =
      QString::fromLocal8Bit(name.data(), static_cast<qsizetype>(name.size())).toStdString();
  return TitleFromName(text, [](std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toLower().toStdString();
  });
}

}  // namespace tramelka::qt
