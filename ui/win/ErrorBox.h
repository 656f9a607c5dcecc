#pragma once
// The error box: the one place where a failure reaches the user.

#include <windows.h>

#include <string>

namespace tramelka::win {

// A modal box with a caption, a text, the stop icon and a single OK button, owned by
// `owner`. The application is given one; tests give it their own to see what would have
// been shown.
class ErrorBox {
 public:
  virtual ~ErrorBox() = default;
  virtual void Show(HWND owner, const std::wstring& caption, const std::wstring& text) = 0;
};

// The system's message box.
class MessageErrorBox final : public ErrorBox {
 public:
  void Show(HWND owner, const std::wstring& caption, const std::wstring& text) override;
};

}  // namespace tramelka::win
