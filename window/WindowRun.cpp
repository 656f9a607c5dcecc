#include "window/WindowRun.h"

#include <utility>

#include "job/ProcessFile.h"
#include "window/ErrorReport.h"

namespace tramelka {

void WindowRun::Execute() {
  // The disabled buttons are what keeps the commands from being entered again while the
  // window is serviced during the run.
  for (Command command : kCommands) {
    window_.SetCommandEnabled(command, false);
  }
  window_.RunBegins();
  path_.clear();
  failure_ = nullptr;
  try {
    RunBatch(*this);
  } catch (...) {
    failure_ = std::current_exception();
  }
  // The closing steps, after the last entry or at the first error: the window is at rest
  // again before the error is shown, and by then nothing is selected, so the error takes
  // the entry's path along.
  window_.RunEnds();
  window_.ClearSelection();
  window_.SetProgressPosition(0);
  for (Command command : kCommands) {
    window_.SetCommandEnabled(command, true);
  }
  if (failure_) {
    throw FileFailure{std::exchange(failure_, nullptr), path_};
  }
}

void WindowRun::ProcessEntry(const std::string& path) {
  const HeightNotification onHeight = [this](std::int32_t height) { window_.SetProgressMax(height); };
  const RowNotification onRow = [this](std::int32_t row) {
    window_.SetProgressPosition(row);
    // The window is serviced here, once a row, and nowhere else during a run.
    window_.ServiceMessages();
  };
  if (job_) {
    job_(path, onHeight, onRow);
  } else {
    tramelka::ProcessFile(path, onHeight, onRow);
  }
}

std::size_t WindowRun::Count() { return window_.EntryCount(); }

std::optional<std::string> WindowRun::Begin(std::size_t index) {
  path_ = window_.Entry(index);
  window_.SelectEntry(index);
  return path_;
}

bool WindowRun::End(std::size_t /*index*/, std::exception_ptr error) {
  failure_ = std::move(error);
  return !failure_;
}

}  // namespace tramelka
