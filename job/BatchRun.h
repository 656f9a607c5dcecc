#pragma once
// A run over a list of files, as the window and tramelka-cli both make one: the entries
// from the first to the last, the list's length asked anew before each, every entry handed
// to the job in turn, and the list told how each one ended. What an entry's start shows,
// which entries are skipped and whether the run goes on after a failure are the
// list's own, except that a file left unfinished (EUnfinished) always ends the run.

#include <cstddef>
#include <exception>
#include <optional>
#include <string>

namespace tramelka {

class BatchList {
 public:
  virtual ~BatchList() = default;
  // The number of entries; asked before every entry, since the list may change while the
  // window is serviced during a run.
  virtual std::size_t Count() = 0;
  // Entry `index` is next: its path, or nothing to pass it over (End is then not called).
  virtual std::optional<std::string> Begin(std::size_t index) = 0;
  // The work on one entry; an error that leaves it ends the entry.
  virtual void Process(const std::string& path) = 0;
  // Entry `index` is done: `error` is what ended it, empty when it went through. True to
  // go on with the next entry.
  virtual bool End(std::size_t index, std::exception_ptr error) = 0;
};

// Runs `list` as above. An error from Count or Begin leaves the run as it is.
void RunBatch(BatchList& list);

}  // namespace tramelka
