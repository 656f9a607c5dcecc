#pragma once
// The main window's run of its list ("処理の開始"): every entry, first to last, through
// the batch (job/PipelinedBatch.h's RunMarking: the next files are read, marked and
// written while one is put in place). The selection and the progress bar follow the file
// being prepared: the entry selected, the bar's maximum its height and its position the
// row being marked. The window is touched only on the thread that runs it, and serviced
// there whenever the batch waits or between the rows of a file done on that thread. The
// buttons are disabled for the run and enabled again by its closing steps, also when an
// error ends it at an entry; every entry after that one stays as it was.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "job/BatchRun.h"
#include "window/WindowPort.h"

namespace tramelka {

class WindowRun : private BatchList {
 public:
  // What runs the list; the pipelined marking of job/ unless a test gives another.
  using Batch = std::function<void(BatchList& list)>;

  explicit WindowRun(WindowPort& window) : window_(window) {}

  // Runs the list as it stands when the run starts. An error that ends the run leaves,
  // once the closing steps are done, as a FileFailure with the entry's path.
  void Execute();

  void SetBatch(Batch batch) { batch_ = std::move(batch); }

 private:
  std::size_t Count() override { return paths_.size(); }
  std::string Path(std::size_t index) override { return paths_[index]; }
  Notifications Preparing(std::size_t index) override;
  void Skipped(std::size_t /*index*/) override {}
  bool End(std::size_t index, std::exception_ptr error) override;
  void Waiting() override;

  // Brings the selection and the bar up to what the batch has told.
  void Show();

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // The entry being prepared, its height and its row; -1: not told yet.
  struct Progress {
    std::size_t entry = kNone;
    std::int32_t max = -1;
    std::int32_t position = -1;
  };

  WindowPort& window_;
  Batch batch_;
  std::vector<std::string> paths_;  // the list as the run started
  std::mutex toldMutex_;
  Progress told_;   // as the batch's threads tell it, under toldMutex_
  Progress shown_;  // as the window shows it
  std::exception_ptr failure_;
  std::size_t failedEntry_ = kNone;
};

}  // namespace tramelka
