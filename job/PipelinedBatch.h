#pragma once
// A run over a list of files in which the next files are read, marked and written while
// the one before them is flushed and put in its place, so that a batch of small files does
// not wait for each file's flushes before it starts on the next. What the user sees is the
// run of job/BatchRun.h: each file put in place only once its data is on the disk, in list
// order; the list told of each entry in order; and after a failure that ends the run,
// every later file as it was (what was prepared of them goes: their partial files have
// no names until their turn, or on Windows, names that only this run can open until it
// removes them, which a later run takes for a killed run's only once this one is gone).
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
// names are to be finished. A file that needs more than a partial file made without the
// folder's lock (a Linux file system without unnamed files; on Windows, a file whose
// partial file's name is taken), and one whose preparation ahead fails, is prepared again
// in its turn, as a serial run would.

#include <chrono>
#include <cstddef>
#include <exception>
#include <string>

#include "files/FileSystem.h"
#include "job/BatchRun.h"
#include "job/ProcessFile.h"

namespace tramelka {

struct PipelineOptions {
  IfMarked ifMarked = IfMarked::Skip;  // what becomes of a file done already
  std::size_t depth = 16;    // prepared entries not yet finished, at most
  std::size_t flushers = 4;  // threads flushing prepared files ahead of their turn; 0: each in its turn
};

// Runs `list` as above through `fs`, which the threads use at once. The list is told as
// job/BatchRun.h says; its Waiting is called at least every `kWaitingEvery` while the
// calling thread waits for the next entry.
void RunPipelined(BatchList& list, FileSystem& fs = FileSystem::Default(), PipelineOptions options = {});
inline constexpr std::chrono::milliseconds kWaitingEvery{15};

// Marks every entry of `list`: pipelined where partial files can be made without the
// folder's lock (without names, or on Windows held open from other runs), else one file at
// a time (RunBatch with the whole job for each file).
void RunMarking(BatchList& list, FileSystem& fs = FileSystem::Default(), PipelineOptions options = {});

}  // namespace tramelka
