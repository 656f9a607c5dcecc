#pragma once
// The error box: the one place where a failure reaches the user.

#include <QString>

#include <string>

namespace tramelka {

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

// An error's message as the box shows it: a "." is appended when the message is not empty
// and its last character sorts after ".", so a sentence gets its full stop while one that
// already ends in punctuation such as ".", "!" or ")" is left alone.
std::string ErrorBoxText(std::string message);

}  // namespace tramelka
