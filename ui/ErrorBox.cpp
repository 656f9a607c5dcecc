#include "ui/ErrorBox.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>

#include "platform/Exceptions.h"

namespace tramelka {

void MessageErrorBox::Show(const QString& caption, const QString& text) {
  QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, QApplication::activeWindow());
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

QString ErrorBoxText(const std::string& message, const QString& file) {
  QString text = QString::fromUtf8(ErrorDisplayText(message));
  // A message names the file by the bytes the job was given.
  if (!file.isEmpty() && message.find(QFile::encodeName(file).toStdString()) == std::string::npos) {
    text += u'\n' + file;
  }
  return text;
}

}  // namespace tramelka
