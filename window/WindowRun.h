#pragma once
// The main window's run of its list ("処理の開始"): every entry, first to last, handed to
// the per-file job, the entry in progress selected, the progress bar following the rows of
// the image and the window serviced once a row; the buttons disabled for the run and
// enabled again by its closing steps, also when an error ends it at an entry.

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "job/BatchRun.h"
#include "job/Notifications.h"
#include "window/WindowPort.h"

namespace tramelka {

class WindowRun : private BatchList {
 public:
  // The job a run hands each file to, with the window's answers to its notifications.
  using Job = std::function<void(const std::string& path, const HeightNotification& onHeight,
                                 const RowNotification& onRow)>;

  explicit WindowRun(WindowPort& window) : window_(window) {}

  // Runs the list. An error that ends the run leaves, once the closing steps are done, as
  // a FileFailure with the entry's path.
  void Execute();

  // One file through the job: the height notification sets the bar's maximum; each row
  // sets its position and then services the window.
  void ProcessEntry(const std::string& path);

  // The per-file job; ProcessFile of job/ unless a test gives another.
  void SetJob(Job job) { job_ = std::move(job); }

 private:
  std::size_t Count() override;
  std::optional<std::string> Begin(std::size_t index) override;
  void Process(const std::string& path) override { ProcessEntry(path); }
  bool End(std::size_t index, std::exception_ptr error) override;

  WindowPort& window_;
  Job job_;
  std::string path_;  // the entry in progress
  std::exception_ptr failure_;
};

}  // namespace tramelka
