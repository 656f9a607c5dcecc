#include "ui/ErrorBox.h"

#include <QApplication>
#include <QMessageBox>

namespace tramelka {

void MessageErrorBox::Show(const QString& caption, const QString& text) {
  QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, QApplication::activeWindow());
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

std::string ErrorBoxText(std::string message) {
  // The rule compares the last character, taken whole, byte by byte with ".". Every byte of
  // a multibyte character (UTF-8, and Shift-JIS alike) is above 0x2E, so the comparison
  // comes down to the last byte.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.')) {
    message += '.';
  }
  return message;
}

}  // namespace tramelka
