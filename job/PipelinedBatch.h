#pragma once
// A run over a list of files in which the next files are read, marked and written while
// the one before them is flushed and put in its place, so that a batch of small files does
// not wait for each file's flushes before it starts on the next. What the user sees is the
// run of job/BatchRun.h: each file put in place only once its data is on the disk, in list
// order; the list told of each entry in order; and after a failure that ends the run,
// every later file as it was (what was prepared of them goes: their partial files have
// no names until their turn).
//
// One worker thread prepares entries in order (PrepareFile, with its already-marked check),
// at most `depth` of them ahead of the entry being finished; a few flusher threads flush
// their partial files as they come, several at once, so that the disk takes their flushes
// together; the calling thread finishes them in order, the flushed files of one folder
// that are there together as one group with one flush of the folder (job/ProcessFile.h,
// FinishInOrder). An entry is prepared ahead of its turn only when nothing still to be
// finished before it can change what it reads: the files still to be finished must be
// other files than it and its backup, with other backup names, which it tells by the
// folder and the name up to its first full stop (letter case aside) and by the files'
// identities. A symbolic link, a name starting with a full stop and a name whose folder
// cannot be looked at wait for their turn instead, and so does a file whose killed run's
// names are to be finished. A file that needs more than an unnamed partial file (a file
// system without unnamed files), and one whose preparation ahead fails, is prepared again
// in its turn, as a serial run would.

#include <cstddef>
#include <exception>
#include <string>

#include "files/FileSystem.h"
#include "job/ProcessFile.h"

namespace tramelka {

class PipelinedList {
 public:
  virtual ~PipelinedList() = default;
  // The entries; the list does not change during the run.
  virtual std::size_t Count() = 0;
  virtual std::string Path(std::size_t index) = 0;
  // What the entry's job tells as it goes (ProcessFile's notifications), asked as its
  // file begins to be prepared, on the worker thread (or on the calling thread, for a
  // file done again in its turn); the notifications come on that thread.
  struct Notifications {
    HeightNotification onHeight;
    RowNotification onRow;
    WriteProgress onWrite;
  };
  virtual Notifications Preparing(std::size_t /*index*/) { return {}; }
  // On the calling thread, in order: the entry was skipped, its file being the marked
  // image of its backup (with IfMarked::Skip).
  virtual void Skipped(std::size_t index) = 0;
  // On the calling thread, in order: the entry is done (`error` empty) or failed. True to
  // go on with the next entry; after a file left unfinished (EUnfinished) the run ends
  // whatever the answer.
  virtual bool End(std::size_t index, std::exception_ptr error) = 0;
};

struct PipelineOptions {
  IfMarked ifMarked = IfMarked::Skip;  // what becomes of a file done already
  std::size_t depth = 16;    // prepared entries not yet finished, at most
  std::size_t flushers = 4;  // threads flushing prepared files ahead of their turn; 0: each in its turn
};

// Runs `list` as above through `fs`, which the two threads use at once.
void RunPipelined(PipelinedList& list, FileSystem& fs = FileSystem::Default(), PipelineOptions options = {});

}  // namespace tramelka
