#pragma once
// A run over a list of files, as the window and tramelka-cli both make one: each entry
// handed to the job, the list told how each one ended, in list order. The list says what
// an entry's start shows and whether the run goes on after a failure; a file left
// unfinished (EUnfinished) always ends the run. The same list serves the run one file at
// a time below and the pipelined run of job/PipelinedBatch.h.

#include <cstddef>
#include <exception>
#include <functional>
#include <string>

#include "job/Notifications.h"

namespace tramelka {

class BatchList {
 public:
  virtual ~BatchList() = default;
  // The entries; the list does not change during the run.
  virtual std::size_t Count() = 0;
  virtual std::string Path(std::size_t index) = 0;
  // What the entry's job tells as it goes, asked as its file begins to be prepared. In a
  // pipelined run that is on the worker thread, ahead of the entry's turn, and the
  // notifications come on that thread; a file done in its turn is told on the calling
  // thread.
  struct Notifications {
    HeightNotification onHeight;
    RowNotification onRow;
    WriteProgress onWrite;
  };
  virtual Notifications Preparing(std::size_t /*index*/) { return {}; }
  // On the calling thread, in order: the entry was skipped, its job having found it done
  // already.
  virtual void Skipped(std::size_t index) = 0;
  // On the calling thread, in order: the entry is done (`error` empty) or failed. True to
  // go on with the next entry; after a file left unfinished the run ends whatever the
  // answer.
  virtual bool End(std::size_t index, std::exception_ptr error) = 0;
  // On the calling thread, at the moments it can spare: after each row of a file it works
  // on itself, before each entry or group of entries it finishes, and now and then while
  // it waits for one. A window services its events here.
  virtual void Waiting() {}
};

// The work on one entry in a run one file at a time: true when it was done, false when
// it found the entry done already and left it (Skipped). An error it raises ends the entry.
using EntryJob = std::function<bool(const std::string& path, const BatchList::Notifications& told)>;

// Runs `list` one entry after the other on the calling thread, each through `job`.
void RunBatch(BatchList& list, const EntryJob& job);

}  // namespace tramelka
