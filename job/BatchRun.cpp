#include "job/BatchRun.h"

#include <utility>

#include "core/Exceptions.h"

namespace tramelka {

void RunBatch(BatchList& list, const EntryJob& job) {
  const std::size_t count = list.Count();
  for (std::size_t i = 0; i < count; ++i) {
    list.Waiting();
    BatchList::Notifications told = list.Preparing(i);
    told.onRow = [&list, onRow = std::move(told.onRow)](std::int32_t row) {
      if (onRow) onRow(row);
      list.Waiting();
    };
    std::exception_ptr error;
    bool done = false;
    try {
      done = job(list.Path(i), told);
    } catch (...) {
      error = std::current_exception();
    }
    if (!done && !error) {
      list.Skipped(i);
      continue;
    }
    // A file left unfinished stops the run, whatever the list would do after a failure.
    const bool unfinished = IsUnfinished(error);
    if (!list.End(i, std::move(error)) || unfinished) return;
  }
}

}  // namespace tramelka
