/*
 * Turns a caught error into what the error box shows, first unwrapping a FileFailure into its
 * inner error and path.
 */
#include "window/ErrorReport.h"

#include "core/Exceptions.h"

namespace tramelka {

std::optional<ErrorReport> HandlerErrorReport(const std::exception_ptr& error) {
  std::exception_ptr shown = error;
  std::string file;
  if (error) {
    try {
      // Rethrowing is how the type behind an exception_ptr is found; null is kept out, because
      // rethrowing it is undefined behaviour.
      std::rethrow_exception(error);
    } catch (const FileFailure& failure) {
      shown = failure.error;
      file = failure.path;
    } catch (...) {
    }
  }
  if (IsAbort(shown)) {
    return std::nullopt;
  }
  return ShownErrorReport(shown, file);
}

ErrorReport ShownErrorReport(const std::exception_ptr& error, const std::string& file) {
  const std::string message = ErrorMessage(error);
  ErrorReport report{ErrorDisplayText(message), {}};
  // A message names the file by the bytes the job was given.
  if (!file.empty() && message.find(file) == std::string::npos) {
    report.file = file;
  }
  return report;
}

}  // namespace tramelka
