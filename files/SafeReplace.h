#pragma once
// Replacing a file by a new version of it so that, whatever ends the program (a crash, a
// full disk, a kill, a power cut), the path holds either the whole old file or the whole
// new one, the old one is kept under a backup name, and a replace that fails leaves the
// path and the backup name exactly as they were, an older backup included. The steps:
//
//   Write    the new version goes to a partial file beside the old one, with its owner,
//            permission bits and extended attributes, and is flushed. Where the file
//            system can, that file has no name (O_TMPFILE); elsewhere it is
//            "<file>.tramelka-partial", made under the folder's lock, or ahead of it
//            where a file held open is kept from other runs (Windows).
//   Commit   under the folder's lock, with interrupts held off, in three steps:
//     Second   the path must still hold the file that was read (and the backup name what
//              it held when the file was found not to be marked yet); the old file gets a
//              second name of ours, "<file>.tramelka-original" (a hard link, or where the
//              file system refuses links a flushed copy);
//     Place    the new file is renamed onto the path and the folder flushed;
//     Keep     only then does the old file's second name replace the backup name, which
//              is when an older backup goes.
//            A step that fails undoes the ones before; where an undo fails too, the run
//            says what is left and the next run finishes it.
//
// A kill can leave names of ours behind. They are fixed names, one set per file, so the
// next run on the file finds them without listing the folder: partial files are removed
// (but one that a live run holds open, which no other run can open, is that run's);
// "<file>.tramelka-original" is removed when the path still holds that file (the run
// stopped before its new file took the path) and given the backup name otherwise (it
// stopped after), which finishes what the killed run began. Names too long for the file
// system go under short ones in the folder, ".tramelka-partial-<16 hex digits>" and the
// like, the digits a hash of the file's name.
//
// Putting the backup back where the file system cannot exchange two names in one step
// (SwapWithBackup) takes the same steps: the file at the path gets a second name of ours,
// "<file>.tramelka-marked", the backup is renamed onto the path, and the second name takes
// the backup name. The next run finishes or clears that name as it does the original's.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ByteStream.h"
#include "core/Exceptions.h"
#include "files/FileSystem.h"
#include "files/WriteProgress.h"
#include "files/Interrupts.h"

namespace tramelka {

// The names a replace gives its own files beside the file "<file><marker>": the new
// version being written, a copy of the old one being written as its backup, and the old
// file's second name until it takes the backup name. Each says what it is to a user who
// finds one after a kill.
inline constexpr const char* kPartialMarker = ".tramelka-partial";
inline constexpr const char* kCopyMarker = ".tramelka-partial-copy";
inline constexpr const char* kOriginalMarker = ".tramelka-original";
// The file at the path (the marked image) while the backup takes its place (SwapWithBackup).
inline constexpr const char* kMarkedMarker = ".tramelka-marked";

// The names a replace works with.
struct ReplaceTarget {
  std::string file;    // the file replaced: the path itself, or the file a link leads to
  std::string path;    // as the user named it, for messages
  std::string backup;  // where the old file is kept
};

// An extended attribute of the old file, carried over to the new one.
struct Attribute {
  std::string name, value;
};

// What the backup name held when it was looked at: nothing, or which file.
struct BackupState {
  bool present = false;
  FileIdentity identity;
  bool Same(const BackupState& o) const { return present == o.present && (!present || identity.Unchanged(o.identity)); }
};

// What was read of the old file besides its contents: which file it was, so that the
// replace can see whether the path still names that same, unchanged file, and its
// extended attributes.
struct Original {
  FileIdentity identity;
  std::vector<Attribute> attributes;
  // Where the file is replaced only because it was not the marked image of its backup,
  // what the backup name held when that was seen: the commit requires the same there, so
  // that a file that another run marked meanwhile (which changes its backup) is not
  // marked again on the strength of an old look.
  std::optional<BackupState> backupSeen;
};

// The file a path leads to: itself, or the file a symbolic link at the path resolves to,
// so that the link stays a link and the file behind it is the one replaced and backed up.
// A dangling link raises EFOpenError.
std::string FileBehind(FileSystem& fs, const std::string& path);

// True when the backup name is the file's own directory entry ("photo.bak", or
// "photo.BAK" where the file system folds case): keeping a backup would mean deleting the
// file. A second hard link under the backup name is an older backup like any other.
bool IsOwnBackupName(FileSystem& fs, const std::string& file, const std::string& backup);

// The extended attributes of an open file. One that decides who may read the file (an
// access control list, a security label) and cannot be read raises EAttributesNotKept;
// any other is left out.
std::vector<Attribute> ReadAttributes(FileSystem& fs, int fd, const std::string& path);

// Finishes or undoes what a killed replace of this target left (see above), where the
// original's second name is there: the lock is taken only then, so that it costs one
// lookup otherwise. Partial files are cleared by the run's own later steps. Nothing is
// raised: what cannot be cleared now is left for a later run.
void RepairKilledReplace(FileSystem& fs, const ReplaceTarget& target);
// True when a killed replace of this target left the original's second name, which
// RepairKilledReplace would act on. Looks only; raises nothing.
bool KilledReplaceLeft(FileSystem& fs, const ReplaceTarget& target);
// The same, partial files included, for a caller that holds the folder's lock.
void RepairKilledReplaceLocked(FileSystem& fs, const ReplaceTarget& target);

// Swaps the file at target.file and its backup without an exchange of names, so that no
// instant leaves the path without a whole file or either file under no name: the file gets
// a second name of ours (a hard link, or where links are refused a flushed copy), the
// backup is renamed onto the path, and the second name takes the backup name. `file` and
// `backup` are the regular files the caller found under the two names, and it holds the
// folder's lock. A file that is no longer there raises ESourceChanged, a step that fails
// EFCreateError or EBackupError, each with both names as they were; where undoing fails
// too, EUnfinished says what is left, which the next run finishes or clears.
void SwapWithBackup(FileSystem& fs, const ReplaceTarget& target, const FileIdentity& file, const FileIdentity& backup);

class SafeReplace {
 public:
  SafeReplace(FileSystem& fs, ReplaceTarget target, Original original);
  ~SafeReplace();  // removes a partial file that has not taken the path's place
  SafeReplace(const SafeReplace&) = delete;
  SafeReplace& operator=(const SafeReplace&) = delete;

  // Writes the new version through `save`, `total` bytes, to the partial file and flushes
  // it. EFCreateError when the file cannot be made, EAttributesNotKept when an attribute
  // that must come along cannot be set, EWriteError when a write or the flush fails.
  void Write(const std::function<void(PositionedSink&)>& save, std::uint64_t total, const WriteProgress& onWrite);

  // The same in two parts, for a run that writes the next files while this one waits for
  // its turn. MakePartialAhead makes the partial file ahead of the folder's lock and
  // answers true: without a name where the file system can, else, where a file held open
  // is kept from other runs (kOpenFilesKeptFromOthers), under its name of ours if no file
  // has it (a killed run's is cleared only under the lock, in the file's turn). Otherwise
  // it makes nothing, takes no lock and answers false: such a file is written only in its
  // turn, since its name is made under the folder's lock. WriteUnflushed writes the partial
  // file (made as in Write where none is yet) without flushing it; Flush flushes it. Until
  // Commit, nothing but an unnamed file exists, or a named one held open by this run,
  // which an interrupt removes and a kill leaves for the next run on the file to remove.
  bool MakePartialAhead();
  void WriteUnflushed(const std::function<void(PositionedSink&)>& save, std::uint64_t total,
                      const WriteProgress& onWrite);
  void Flush();

  // Takes the folder's lock now (Write and Commit take it where they need it), and holds
  // it until the replace ends: meanwhile no other run of this program replaces a file in
  // the folder.
  void TakeFolderLock();

  // Puts the written and flushed file in the path's place, keeping the old file as the
  // backup. If the path no longer holds the same unchanged file, it stops (ESourceChanged);
  // so does a backup name that no longer holds what the decision to mark was taken on; an
  // older backup that is not a regular file stops it too (EBackupError); so does a failed
  // rename (EFCreateError) or flush (EWriteError). After any such failure the path and
  // the backup name hold what they held before, and no name of ours is left. Where undoing
  // a step fails as well, EUnfinished says what is left: the marked image at the path with
  // the original under its second name of ours, or the path as it was with a file of ours
  // beside it; the next run on the file finishes or clears either.
  void Commit();

  // Commit for several written and flushed files of one folder, in order, with one flush
  // of the folder between all their renames and all their backups instead of one each,
  // and the folder's last flush left to the caller (`FlushFolder`, or the next group's
  // first flush): a failure of that flush is not reported anyway. The old files' second
  // names are all made (copies written) before the first new file takes its path, and
  // interrupts wait from the first second name until every file is placed and kept, or
  // put back. Answers how many were put in place. `errors` gets one entry per replace:
  // where fewer than all were put in place, the next one's failure; and an EUnfinished
  // for each one after it whose undoing failed. The others after it are exactly as they
  // were and have lost their partial files. Each file after the first must be able to
  // follow it (CanFollow).
  static std::size_t CommitInOrder(const std::vector<SafeReplace*>& replaces, std::vector<std::exception_ptr>& errors);
  // Whether this replace can be committed in a group led by `first`: the same folder, and
  // this one has not taken the folder's lock on its own (it made no named file).
  bool CanFollow(const SafeReplace& first) const;
  // The folder's last flush after CommitInOrder. Its failure is not the run's (see Commit).
  void FlushFolder();
  const std::string& Folder() const { return dir_; }
  // Removes the partial file of a replace that will not be committed, now rather than with
  // the object: false where it has a name that could not be removed (it is left for the
  // next run on the file, and the caller says so).
  bool Discard();

  class FolderLock;
  class PartialFile;

 private:
  std::unique_ptr<PartialFile> CopyOfOriginal();
  // Commit's steps, named as in the notes at the top. Second (under the folder's lock)
  // checks the path and the backup name, carries over what changed of the old file's
  // mode, owner and attributes since it was read, and gives the old file its second name;
  // `deferred` holds interrupts off from the first such name on. Place renames the new
  // file onto the path. Keep gives the second name the backup name once the folder is
  // flushed. Each undoes itself where it fails, and raises EUnfinished where that fails.
  // DropSecond undoes a Second, PutBack a Place; each answers whether it could. What
  // Second finds and makes, the later steps take.
  struct Kept {
    std::string name;               // the old file's second name
    BackupState older;              // what the backup name held
    bool backupIsOriginal = false;  // a second link of the old file was the backup already
  };
  Kept Second(std::optional<InterruptsDeferred>& deferred);
  void Place(const Kept& kept);
  void Keep(const Kept& kept);
  bool DropSecond(const Kept& kept);
  bool PutBack(const Kept& kept);
  void CarryChanges(const FileIdentity& now);
  // The EUnfinished for this file with one of the two texts.
  EUnfinished Unfinished(const char* text) const;
  // Runs a step that may leave a named partial file or copy of ours behind when it fails:
  // the failure goes on as it is where they could be removed, and as EUnfinished where not.
  template <class Step>
  void RemovingOnFailure(Step step);

  FileSystem& fs_;
  const ReplaceTarget target_;
  Original original_;  // its mode, owner and attributes as of the commit, once there
  const std::string dir_;
  std::shared_ptr<FolderLock> lock_;      // shared by the files of a group
  std::unique_ptr<PartialFile> partial_;  // after lock_: it goes before the lock is released
};

}  // namespace tramelka
