#pragma once
// A window's run with a job of the test's own: each entry handed to `job` on the calling
// thread, one after the other, through the run one file at a time (job/BatchRun.h), so
// that the window is serviced between the rows the job tells.

#include <functional>
#include <string>
#include <utility>

#include "job/BatchRun.h"
#include "window/WindowRun.h"

namespace tramelka::test {

using FileJob =
    std::function<void(const std::string& path, const HeightNotification& onHeight, const RowNotification& onRow)>;

inline WindowRun::Batch OneAtATime(FileJob job) {
  return [job = std::move(job)](BatchList& list) {
    RunBatch(list, [&](const std::string& path, const BatchList::Notifications& told) {
      job(path, told.onHeight, told.onRow);
      return true;
    });
  };
}

}  // namespace tramelka::test
