#include "window/Application.h"

#include <optional>

namespace tramelka {

void ApplicationCore::HandleException(const std::exception_ptr& error) noexcept {
  try {
    port_.CancelMouseCapture();
    if (const std::optional<ErrorReport> report = HandlerErrorReport(error)) {
      Show(*report);
    }
  } catch (...) {
    // Making the report ran out of memory; there is nothing left to show it with.
  }
}

void ApplicationCore::ShowException(const std::exception_ptr& error) noexcept {
  try {
    Show(ShownErrorReport(error));
  } catch (...) {
  }
}

void ApplicationCore::Show(const ErrorReport& report) noexcept {
  try {
    std::string text = report.message;
    if (!report.file.empty()) {
      text += '\n' + port_.PathText(report.file);
    }
    port_.ShowErrorBox(title_, text);
  } catch (...) {
    // The box is the last resort; an error in showing it has nowhere further to go.
  }
}

void ApplicationCore::Terminate() {
  if (closing_.Request()) {
    port_.StopLoop();
  }
}

bool ApplicationCore::CloseRequest(bool isMainWindow) {
  if (OnCloseRequest(isMainWindow) != CloseAction::EndProgram) {
    return false;
  }
  Terminate();
  return true;
}

}  // namespace tramelka
