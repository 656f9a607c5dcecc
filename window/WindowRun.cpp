#include "window/WindowRun.h"

#include <utility>

#include "job/PipelinedBatch.h"
#include "window/ErrorReport.h"

namespace tramelka {

void WindowRun::Execute() {
  // The disabled buttons are what keeps the commands from being entered again while the
  // window is serviced during the run.
  for (Command command : kCommands) {
    window_.SetCommandEnabled(command, false);
  }
  window_.RunBegins();
  paths_.clear();
  told_ = {};
  shown_ = {};
  failure_ = nullptr;
  failedEntry_ = kNone;
  try {
    for (std::size_t i = 0, n = window_.EntryCount(); i < n; ++i) paths_.push_back(window_.Entry(i));
    // The window's run marks a file again on every run, whatever it holds.
    if (batch_) {
      batch_(*this);
    } else {
      RunMarking(*this, FileSystem::Default(), {.ifMarked = IfMarked::MarkAgain});
    }
    // Once more before the buttons come back, for the input that waited while the last
    // files were put in place: it meets the buttons as they were during the run.
    Waiting();
  } catch (...) {
    // An error from the batch itself, not from an entry's job: the entry in progress
    // takes it.
    failure_ = std::current_exception();
    failedEntry_ = shown_.entry;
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
    const std::string path = failedEntry_ < paths_.size() ? paths_[failedEntry_] : std::string();
    throw FileFailure{std::exchange(failure_, nullptr), path};
  }
}

BatchList::Notifications WindowRun::Preparing(std::size_t index) {
  {
    std::lock_guard lock(toldMutex_);
    told_ = {index, -1, -1};
  }
  return {[this](std::int32_t height) {
            std::lock_guard lock(toldMutex_);
            told_.max = height;
          },
          [this](std::int32_t row) {
            std::lock_guard lock(toldMutex_);
            told_.position = row;
          },
          {}};
}

bool WindowRun::End(std::size_t index, std::exception_ptr error) {
  Show();
  if (!error) return true;
  failure_ = std::move(error);
  failedEntry_ = index;
  return false;
}

void WindowRun::Waiting() {
  Show();
  // The window is serviced here, and nowhere else during a run.
  window_.ServiceMessages();
}

void WindowRun::Show() {
  Progress told;
  {
    std::lock_guard lock(toldMutex_);
    told = told_;
  }
  if (told.entry == kNone) return;
  if (told.entry != shown_.entry) {
    window_.SelectEntry(told.entry);
    shown_ = {told.entry, -1, -1};
  }
  if (told.max >= 0 && told.max != shown_.max) {
    window_.SetProgressMax(told.max);
    shown_.max = told.max;
  }
  if (told.position >= 0 && told.position != shown_.position) {
    window_.SetProgressPosition(told.position);
    shown_.position = told.position;
  }
}

}  // namespace tramelka
