#pragma once
// The error box: the one place where a failure reaches the user.

#include <QFontMetrics>
#include <QString>

namespace tramelka::qt {

// A modal box with a caption, a text, the stop icon and a single OK button. The window is
// given one; tests give it their own to see what would have been shown.
class ErrorBox {
 public:
  virtual ~ErrorBox() = default;
  virtual void Show(const QString& caption, const QString& text) = 0;
};

// The real box, application-modal, over the active window when there is one.
class MessageErrorBox final : public ErrorBox {
 public:
  void Show(const QString& caption, const QString& text) override;
};

// `text` with every line broken into lines no wider than `width` pixels in `metrics`: after
// a "/" or a space where there is one, else between two characters, so that a long path
// wraps at its folders and a file name longer than a line is broken, not cut off.
QString WrapLines(const QString& text, const QFontMetrics& metrics, int width);

}  // namespace tramelka::qt
