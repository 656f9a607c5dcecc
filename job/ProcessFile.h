#pragma once
// The per-file job: read a BMP, mark its grid, keep the original as the ".bak" backup
// and put the marked image in its place, so that the path always holds either the whole
// original or the whole marked image. The image is read, marked and written a chunk of
// rows at a time, so memory does not grow with its size, on every system and for every
// kind of BMP.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "grid/DrawGrid.h"
#include "job/Notifications.h"
#include "files/FileSystem.h"
#include "files/SafeReplace.h"

namespace tramelka {

// `onWrite` is told while the marked image is written: bytes written so far and the file's
// size; the last call (done == total) comes before the file is flushed to the disk. A path
// that is a symbolic link marks the file it leads to: the link stays, the file
// takes the marked image and its backup goes beside it under its own backup name.
void ProcessFile(const std::string& path, const HeightNotification& onHeight,
                 const RowNotification& onRow, FileSystem& fs = FileSystem::Default(),
                 const WriteProgress& onWrite = {});

// ProcessFile for a run that leaves a file done already alone (tramelka-cli without
// --again): false, with nothing changed and nothing told, where the file is the marked
// image of its backup (IfMarked::Skip below).
bool ProcessFileUnlessMarked(const std::string& path, const HeightNotification& onHeight,
                             const RowNotification& onRow, FileSystem& fs = FileSystem::Default(),
                             const WriteProgress& onWrite = {});

// The job in two steps, for a run that reads, marks and writes the next files while one
// is flushed and put in place (job/PipelinedBatch.h): PrepareFile does everything up to
// the written partial file, with the original still open, and Finish flushes that file
// where PrepareFile has not and puts it in the path's place. ProcessFile is the two in one.
class PreparedFile {
 public:
  struct Parts;
  explicit PreparedFile(std::unique_ptr<Parts> parts);
  ~PreparedFile();  // an unfinished file leaves nothing: the partial file goes
  PreparedFile(const PreparedFile&) = delete;
  PreparedFile& operator=(const PreparedFile&) = delete;

  // True where the file was found to be the marked image of its backup (IfMarked::Skip):
  // nothing was made, and Finish does nothing.
  bool MarkedAlready() const;
  // Raises what ProcessFile's last steps raise, with the same guarantee.
  void Finish();
  // Flushes the partial file ahead of Finish (EWriteError); Finish then does not.
  void Flush();

  // Finish for several prepared files of one folder, in list order, with the folder
  // flushed once for all of them rather than twice for each (SafeReplace::CommitInOrder),
  // its last flush left to FlushFolder. Answers how many were finished; where that is
  // fewer than all, the next one failed with `errors[done]`, and every one after it is
  // exactly as it was (to be prepared again) unless `errors` holds an EUnfinished for it.
  // Each file after the first must be able to follow it.
  static std::size_t FinishInOrder(const std::vector<PreparedFile*>& files, std::vector<std::exception_ptr>& errors);
  bool CanFollow(const PreparedFile& first) const;
  // The folder's last flush after FinishInOrder; its failure is not reported.
  void FlushFolder();
  const std::string& Folder() const;
  // Lets the file go unfinished, its partial file removed now: false where that file has a
  // name that could not be removed, which leaves the picture as it was with a file of ours
  // beside it (what EUnfinished with msg::kLeftWorkFile says).
  bool Discard();

 private:
  std::unique_ptr<Parts> parts_;
};

enum class Turn {
  // The file's own turn: every step before the files after it, as ProcessFile takes them.
  Own,
  // Ahead of its turn, while files before it may still be finished: nothing may change
  // that a user or another run can see. Where the file needs more (a killed run's names
  // to finish, a file system whose partial files have names), nothing is made and the
  // answer is null, so that the caller prepares the file again in its turn.
  Ahead,
};

enum class IfMarked {
  // The file is marked whatever it holds (the window's run, tramelka-cli --again).
  MarkAgain,
  // A file that is the marked image of its backup is left as it is. The look is at the
  // very file the job has open and would read, and the commit requires the backup name to
  // hold still what the look saw: a file that another run marks meanwhile is then either
  // found marked or refused as changed, never marked twice.
  Skip,
};

// When the partial file is flushed: here, or by Flush or Finish later (a run that
// flushes several files at once).
enum class FlushPartial { Here, Later };

std::unique_ptr<PreparedFile> PrepareFile(const std::string& path, Turn turn, FlushPartial flush,
                                          const HeightNotification& onHeight, const RowNotification& onRow,
                                          FileSystem& fs = FileSystem::Default(),
                                          const WriteProgress& onWrite = {}, IfMarked ifMarked = IfMarked::MarkAgain);

}  // namespace tramelka
