#include "ui/qt/ErrorBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QStringList>

namespace tramelka::qt {

namespace {

// Qt's message box grows to half the screen, at most 500 pixels, and then wraps its text
// at spaces; a word wider than that (a long file name) is cut off without an ellipsis.
// Lines this wide fit beside the icon.
constexpr int kBoxLineWidth = 400;

}  // namespace

void MessageErrorBox::Show(const QString& caption, const QString& text) {
  QMessageBox box(QMessageBox::Critical, caption, QString(), QMessageBox::Ok, QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  box.setText(WrapLines(text, QFontMetrics(box.font()), kBoxLineWidth));
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

QString WrapLines(const QString& text, const QFontMetrics& metrics, int width) {
  QStringList lines;
  for (const QString& line : text.split(u'\n')) {
    // Pieces that end where a line may break: after each "/" or space.
    QStringList pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
      if (line[i] == u'/' || line[i] == u' ') {
        pieces.append(line.mid(start, i + 1 - start));
        start = i + 1;
      }
    }
    if (start < line.size() || pieces.isEmpty()) {
      pieces.append(line.mid(start));
    }
    QString current;
    for (const QString& piece : std::as_const(pieces)) {
      if (metrics.horizontalAdvance(current + piece) <= width) {
        current += piece;
        continue;
      }
      if (!current.isEmpty()) {
        lines.append(current);
        current.clear();
      }
      // A piece wider than a line on its own is broken between characters (never inside
      // a surrogate pair).
      for (qsizetype i = 0; i < piece.size();) {
        const qsizetype n = piece[i].isHighSurrogate() && i + 1 < piece.size() ? 2 : 1;
        const QString next = piece.mid(i, n);
        if (!current.isEmpty() && metrics.horizontalAdvance(current + next) > width) {
          lines.append(current);
          current.clear();
        }
        current += next;
        i += n;
      }
    }
    lines.append(current);
  }
  return lines.join(u'\n');
}

}  // namespace tramelka::qt
