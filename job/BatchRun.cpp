#include "job/BatchRun.h"

#include <utility>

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
    if (!list.End(i, std::move(error))) {
      return;
    }
  }
}

}  // namespace tramelka
