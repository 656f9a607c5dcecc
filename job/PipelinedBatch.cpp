#include "job/PipelinedBatch.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/Exceptions.h"
#include "files/CodePage.h"
#include "files/Interrupts.h"
#include "files/SafeReplace.h"
#include "job/BackupName.h"
#include "job/ProcessFile.h"

namespace tramelka {

namespace {

// What an entry reads and what finishing it changes, as far as an entry before or after
// it is concerned (see the header).
struct Footprint {
  enum class Turn {
    Any,       // may be prepared ahead, where no entry still to be finished overlaps it
    Own,       // waits for its turn: a killed run's names are to be finished
    WholeRun,  // waits for its turn, and keeps later entries waiting for theirs
  } turn = Turn::Any;
  FileIdentity folder;
  std::string stem;                 // BackupStem of its name
  std::vector<FileIdentity> files;  // the file and its backup, where they are
};

bool Overlap(const Footprint& a, const Footprint& b) {
  if (a.turn == Footprint::Turn::WholeRun || b.turn == Footprint::Turn::WholeRun) return true;
  if (a.folder.SameFile(b.folder) && a.stem == b.stem) return true;
  for (const FileIdentity& x : a.files)
    for (const FileIdentity& y : b.files)
      if (x.SameFile(y)) return true;
  return false;
}

Footprint FootprintOf(FileSystem& fs, const std::string& path) {
  Footprint f;
  FileIdentity entry;
  const bool present = fs.Lstat(path, entry) == 0;
  const std::size_t sep = LastPathSeparator(path, PathCodePage());
  const std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
  // "<folder>/." names the folder itself even where the folder's path runs through a link.
  if ((present && entry.IsSymlink()) || name.empty() || name[0] == '.' ||
      fs.Lstat(InFolder(DirectoryOf(path, PathCodePage()), "."), f.folder) != 0) {
    f.turn = Footprint::Turn::WholeRun;
    return f;
  }
  f.stem = BackupStem(name);
  if (present) f.files.push_back(entry);
  const std::string backupName = BackupNameOf(fs, path);
  FileIdentity backup;
  if (fs.Lstat(backupName, backup) == 0) f.files.push_back(backup);
  if (KilledReplaceLeft(fs, ReplaceTarget{path, path, backupName})) f.turn = Footprint::Turn::Own;
  return f;
}

struct Prepared {
  std::size_t index = 0;
  bool skipped = false;  // marked already
  // Its turn may come once it is Done: the file is flushed (or is left for its turn to
  // flush), or there is none.
  enum class Flush { Waiting, Flushing, Done } flush = Flush::Waiting;
  std::unique_ptr<PreparedFile> file;
  std::exception_ptr error;
  Footprint footprint;
};

class Pipeline {
 public:
  Pipeline(BatchList& list, FileSystem& fs, PipelineOptions options)
      : list_(list), fs_(fs), options_(options), count_(list.Count()) {
    if (options_.depth == 0) options_.depth = 1;
  }

  void Run() {
    std::vector<std::thread> threads;
    {
      // The threads start with the interrupts off, as the creating thread has them: a
      // thread the system has not yet run would otherwise take an interrupt meanwhile, and
      // end the program while this thread holds interrupts off in the middle of a group.
      const InterruptsDeferred startedOff;
      threads.emplace_back([this] { Work(); });
      for (std::size_t i = 0; i < options_.flushers; ++i) threads.emplace_back([this] { Flush(); });
    }
    try {
      PlaceInOrder();
    } catch (...) {
      Stop(threads);
      throw;
    }
    Stop(threads);
  }

 private:
  // The calling thread: each entry in order, as the worker hands it on. Prepared files of
  // one folder that are handed on together are finished together, with the folder flushed
  // once for all of them; the folder's last flush after them waits for the next group in
  // that folder, which flushes it anyway, or for the run's end.
  void PlaceInOrder() {
    std::string owed;  // a folder whose last flush is still to come
    const auto flushOwed = [&] {
      if (!owed.empty()) fs_.FsyncDirectory(owed);
      owed.clear();
    };
    try {
      for (std::size_t i = 0; i < count_;) {
        std::vector<Prepared> group = TakeGroup();
        const PreparedFile* first = group.front().file.get();
        if (!first) {
          flushOwed();
          Prepared& entry = group.front();
          if (entry.skipped) {
            list_.Skipped(i);
            if (!Ended(i++, true)) break;
          } else if (!Ended(i++, list_.End(entry.index, entry.error) && !IsUnfinished(entry.error))) {
            break;
          }
          continue;
        }
        const std::string folder = first->Folder();
        if (folder != owed) flushOwed();
        std::vector<PreparedFile*> files;
        for (Prepared& p : group) files.push_back(p.file.get());
        std::vector<std::exception_ptr> errors;
        const std::size_t done = PreparedFile::FinishInOrder(files, errors);
        if (done > 0) owed = folder;
        // The group's files go before anything else is done, and the folder's lock, which
        // they share, with the last of them: a file in its turn takes the lock anew.
        for (Prepared& p : group) p.file.reset();
        bool goOn = true;
        std::size_t m = 0;
        for (; m < done; ++m) goOn = Ended(i++, list_.End(group[m].index, nullptr)) && goOn;
        if (m < group.size() && goOn) {
          // A file whose undoing failed ends the run: it is told after the failure that
          // led to it, and nothing more is done.
          const bool unfinished = std::any_of(errors.begin() + static_cast<std::ptrdiff_t>(m), errors.end(),
                                              [](const std::exception_ptr& e) { return IsUnfinished(e); });
          if (unfinished) {
            list_.End(group[m].index, errors[m]);
            for (std::size_t k = m + 1; k < group.size(); ++k)
              if (errors[k]) list_.End(group[k].index, errors[k]);
            Ended(i, false);
            break;
          }
          goOn = Ended(i++, list_.End(group[m].index, errors[m]));
          // The ones after a failure lost what was prepared of them: each is done again in
          // its turn, here, as a serial run does it, the look for a file done already
          // included.
          for (++m; m < group.size() && goOn; ++m) {
            bool markedAlready = false;
            const std::exception_ptr error = Redo(group[m].index, markedAlready);
            if (markedAlready) {
              list_.Skipped(group[m].index);
              goOn = Ended(i++, true);
            } else {
              const bool stops = IsUnfinished(error);
              goOn = Ended(i++, list_.End(group[m].index, error) && !stops);
            }
          }
        }
        if (!goOn) break;
      }
    } catch (...) {
      flushOwed();
      throw;
    }
    flushOwed();
  }

  // The next entry, and with it the prepared files handed on already that can follow it
  // into one group.
  std::vector<Prepared> TakeGroup() {
    std::vector<Prepared> group;
    list_.Waiting();
    std::unique_lock lock(mutex_);
    WaitTaken(lock, [&] { return !ready_.empty() && ready_.front().flush == Prepared::Flush::Done; });
    // Flushes under way beside the first one's end with it, as a rule (one journal commit
    // serves them all): the files they flush wait for them to join the group.
    std::vector<std::size_t> underWay;
    for (const Prepared& p : ready_) {
      if (p.flush == Prepared::Flush::Waiting) break;
      if (p.flush == Prepared::Flush::Flushing) underWay.push_back(p.index);
    }
    WaitTaken(lock, [&] {
      for (const Prepared& p : ready_)
        if (p.flush == Prepared::Flush::Flushing && std::find(underWay.begin(), underWay.end(), p.index) != underWay.end())
          return false;
      return true;
    });
    group.push_back(std::move(ready_.front()));
    ready_.pop_front();
    if (!group.front().file) return group;
    while (!ready_.empty() && ready_.front().flush == Prepared::Flush::Done && ready_.front().file &&
           ready_.front().file->CanFollow(*group.front().file)) {
      group.push_back(std::move(ready_.front()));
      ready_.pop_front();
    }
    return group;
  }

  // The calling thread's waits: the list's Waiting now and then, outside the lock.
  template <class Ready>
  void WaitTaken(std::unique_lock<std::mutex>& lock, Ready ready) {
    while (!taken_.wait_for(lock, kWaitingEvery, ready)) {
      lock.unlock();
      list_.Waiting();
      lock.lock();
    }
  }

  // A prepared entry whose preparation was lost, done whole now, looked at afresh: another
  // run may have marked it meanwhile.
  std::exception_ptr Redo(std::size_t index, bool& markedAlready) {
    try {
      BatchList::Notifications told = list_.Preparing(index);
      // Done here, on the calling thread: the list's waits come between its rows.
      told.onRow = [this, onRow = std::move(told.onRow)](std::int32_t row) {
        if (onRow) onRow(row);
        list_.Waiting();
      };
      const auto file = PrepareFile(list_.Path(index), Turn::Own, FlushPartial::Here, told.onHeight, told.onRow, fs_, told.onWrite,
                                    options_.ifMarked);
      markedAlready = file->MarkedAlready();
      file->Finish();
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }

  // Entry `i` is finished; the worker may go on. Answers `goOn`; a false one stops it.
  bool Ended(std::size_t i, bool goOn) {
    std::lock_guard lock(mutex_);
    ended_ = i + 1;
    unfinished_.pop_front();
    if (!goOn) stop_ = true;
    (goOn ? room_.notify_one() : NotifyAll());
    return goOn;
  }

  void Stop(std::vector<std::thread>& threads) {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      NotifyAll();
    }
    for (std::thread& t : threads) t.join();
    // What was prepared and not finished goes, its partial files with it. A named one (on
    // Windows) that cannot be removed, or that a preparation ahead could not remove, leaves
    // a file of ours beside its picture: that entry is told so, in list order, after the
    // one that ended the run.
    for (Prepared& p : ready_) {
      const bool left = IsUnfinished(p.error) || (p.file && !p.file->Discard());
      if (left) list_.End(p.index, IsUnfinished(p.error) ? p.error : UnfinishedFor(p.index));
    }
    ready_.clear();
  }

  std::exception_ptr UnfinishedFor(std::size_t index) {
    return std::make_exception_ptr(EUnfinished(FormatPath(msg::kLeftWorkFile, list_.Path(index))));
  }

  // The worker: each entry in order, prepared ahead where it may be.
  void Work() {
    // Interrupts go to the calling thread, which may hold them off while it puts a file in
    // its place; here they would end the program in the middle of that. The partial files
    // made here have no names and go with the process, or (Windows) are named, held open
    // and noted for removal on an interrupt; a kill leaves them to the next run.
    KeepInterruptsOffThisThread();
    for (std::size_t j = 0; j < count_; ++j) {
      if (!WaitForRoom(j)) return;
      Prepared entry;
      entry.index = j;
      try {
        if (!Prepare(entry)) return;
      } catch (...) {
        entry.file.reset();
        entry.error = std::current_exception();
      }
      HandOn(std::move(entry));
    }
  }

  // Waits until entry `j` may be prepared: fewer than `depth` entries before it are still
  // to be finished. False when the run stops instead.
  bool WaitForRoom(std::size_t j) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return stop_ || j - ended_ < options_.depth; });
    return !stop_;
  }

  // Prepares the entry: ahead of its turn where nothing before it overlaps it and the file
  // can be prepared so, else in its turn. False when the run stops meanwhile.
  bool Prepare(Prepared& entry) {
    const std::size_t j = entry.index;
    const std::string path = list_.Path(j);
    entry.footprint = FootprintOf(fs_, path);
    bool inTurn = false;
    {
      std::unique_lock lock(mutex_);
      bool ahead = entry.footprint.turn == Footprint::Turn::Any;
      for (const Footprint& f : unfinished_) ahead = ahead && !Overlap(f, entry.footprint);
      if (!ahead && !WaitForTurn(lock, j)) return false;
      // The entry before may have just ended the run: its end and the stop come together.
      if (stop_) return false;
      inTurn = ended_ == j;
    }
    const BatchList::Notifications told = list_.Preparing(j);
    const auto prepare = [&](Turn turn) {
      return PrepareFile(path, turn, FlushPartial::Later, told.onHeight, told.onRow, fs_, told.onWrite, options_.ifMarked);
    };
    if (!inTurn) {
      try {
        entry.file = prepare(Turn::Ahead);
      } catch (...) {
        // Told in its turn, where a serial run would meet it (or not); but a named partial
        // file that could not be removed again is left beside the picture, which is told
        // as the file's end (and the run's) whenever the run ends.
        if (IsUnfinished(std::current_exception())) throw;
      }
      if (!entry.file) {
        std::unique_lock lock(mutex_);
        if (!WaitForTurn(lock, j)) return false;
        inTurn = true;
      }
    }
    if (inTurn) entry.file = prepare(Turn::Own);
    if (entry.file->MarkedAlready()) {
      entry.skipped = true;
      entry.file.reset();
    }
    return true;
  }

  // Hands the entry on to the flushers, or where there is nothing to flush, to the
  // calling thread.
  void HandOn(Prepared entry) {
    std::lock_guard lock(mutex_);
    const bool toFlush = entry.file && options_.flushers > 0;
    entry.flush = toFlush ? Prepared::Flush::Waiting : Prepared::Flush::Done;
    unfinished_.push_back(entry.footprint);
    ready_.push_back(std::move(entry));
    (toFlush ? flush_.notify_one() : taken_.notify_one());
  }

  // A flusher: the partial files handed on, each as soon as it is there, several at once,
  // so that their flushes go to the disk together rather than one after the other. A file
  // whose flush fails goes, and its turn tells the failure; its flush is not tried again,
  // since a second try can answer success for data that never reached the disk.
  void Flush() {
    KeepInterruptsOffThisThread();
    std::unique_lock lock(mutex_);
    for (;;) {
      Prepared* next = nullptr;
      flush_.wait(lock, [&] {
        for (Prepared& p : ready_)
          if (p.flush == Prepared::Flush::Waiting) {
            next = &p;
            break;
          }
        return stop_ || next != nullptr;
      });
      if (stop_) return;
      // The entry stays where it is: the calling thread takes none that is not flushed,
      // and a deque keeps its elements in place as others come and go at its ends.
      next->flush = Prepared::Flush::Flushing;
      PreparedFile& file = *next->file;
      lock.unlock();
      std::exception_ptr error;
      try {
        file.Flush();
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      if (error) {
        next->file.reset();
        next->error = error;
      }
      next->flush = Prepared::Flush::Done;
      taken_.notify_one();
    }
  }

  // Waits until every entry before `j` is finished; false when the run stops instead.
  bool WaitForTurn(std::unique_lock<std::mutex>& lock, std::size_t j) {
    room_.wait(lock, [&] { return stop_ || ended_ == j; });
    return !stop_;
  }

  BatchList& list_;
  FileSystem& fs_;
  PipelineOptions options_;
  const std::size_t count_;

  void NotifyAll() {
    room_.notify_all();
    flush_.notify_all();
    taken_.notify_all();
  }

  // Each thread waits on its own: the worker for room ahead (an entry finished), the
  // flushers for a file to flush, the calling thread for its next entry.
  std::mutex mutex_;
  std::condition_variable room_, flush_, taken_;
  std::deque<Prepared> ready_;         // handed on, not yet taken
  std::deque<Footprint> unfinished_;   // of the entries handed on and not yet finished
  std::size_t ended_ = 0;              // entries finished
  bool stop_ = false;
};

}  // namespace

void RunPipelined(BatchList& list, FileSystem& fs, PipelineOptions options) {
  Pipeline(list, fs, options).Run();
}

void RunMarking(BatchList& list, FileSystem& fs, PipelineOptions options) {
  if (kFilesWithoutNames || kOpenFilesKeptFromOthers) {
    RunPipelined(list, fs, options);
    return;
  }
  RunBatch(list, [&](const std::string& path, const BatchList::Notifications& told) {
    if (options.ifMarked == IfMarked::MarkAgain) {
      ProcessFile(path, told.onHeight, told.onRow, fs, told.onWrite);
      return true;
    }
    return ProcessFileUnlessMarked(path, told.onHeight, told.onRow, fs, told.onWrite);
  });
}

}  // namespace tramelka
