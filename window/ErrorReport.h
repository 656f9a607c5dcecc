#pragma once
// What the window does with an error: an EAbort ends silently; any other is shown in the
// error box, captioned with the application title, with its message and, for an error a
// run ended with, the file it happened at.

#include <exception>
#include <optional>
#include <string>

namespace tramelka {

// An error that ended a run at a file, as it leaves the run: the error itself and the
// entry's path (the bytes the job was given). The box names that file when the message
// does not (a broken bitmap, a failed write).
struct FileFailure {
  std::exception_ptr error;
  std::string path;
};

// The error box's text, in two parts: the message with its full stop (UTF-8), and the file
// to show on a line of its own after it, in the bytes the job was given; empty when there
// is none or the message names it already.
struct ErrorReport {
  std::string message;
  std::string file;
};

// For an error that left an event handler or a command: nothing for an EAbort (also one
// a run ended with); a FileFailure is reported as its error, with its file.
std::optional<ErrorReport> HandlerErrorReport(const std::exception_ptr& error);

// For an error shown whatever its kind (the entry point's guard), met at `file` if given.
ErrorReport ShownErrorReport(const std::exception_ptr& error, const std::string& file = {});

}  // namespace tramelka
