#include "job/BatchRun.h"

#include <utility>

#include "core/Exceptions.h"

namespace tramelka {

void RunBatch(BatchList& list) {
  for (std::size_t i = 0; i < list.Count(); ++i) {
    const std::optional<std::string> path = list.Begin(i);
    if (!path) {
      continue;
    }
    std::exception_ptr error;
    try {
      list.Process(*path);
    } catch (...) {
      error = std::current_exception();
    }
    // A file left unfinished stops the run, whatever the list would do after a failure.
    const bool unfinished = IsUnfinished(error);
    if (!list.End(i, std::move(error)) || unfinished) {
      return;
    }
  }
}

}  // namespace tramelka
