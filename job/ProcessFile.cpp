#include "job/ProcessFile.h"

#include "core/Exceptions.h"
#include "files/SafeReplace.h"
#include "grid/StreamedMarking.h"
#if TRAMELKA_PNG
#include "grid/PngMarking.h"
#endif
#include "image/bmp/BmpFormat.h"
#include "job/AlreadyMarked.h"
#include "job/BackupName.h"

namespace tramelka {

namespace {

// The marking of the file's format, which its signature decides, as the job's steps take
// it. A PNG streams always, and its marked size is known only once it is written (0 here):
// its progress follows the rows.
class FileMarking {
 public:
  FileMarking(PositionedSource& source, bool png) {
#if TRAMELKA_PNG
    if (png) {
      png_ = std::make_unique<PngMarking>(source);
      return;
    }
#else
    (void)png;  // a build without PNG support reads it as a BMP, and refuses it so
#endif
    bmp_ = std::make_unique<StreamedMarking>(source);
  }
  void Plan() {
    if (bmp_) bmp_->Plan();
#if TRAMELKA_PNG
    if (png_) png_->Plan();
#endif
  }
  std::uint64_t SavedSize() const { return bmp_ ? bmp_->SavedSize() : 0; }
  std::int32_t Height() const {
#if TRAMELKA_PNG
    if (png_) return png_->Height();
#endif
    return bmp_->Height();
  }
  void Write(PositionedSink& sink, const RowNotification& onRow) {
#if TRAMELKA_PNG
    if (png_) return png_->Write(sink, onRow);
#endif
    bmp_->Write(sink, onRow);
  }

 private:
  std::unique_ptr<StreamedMarking> bmp_;
#if TRAMELKA_PNG
  std::unique_ptr<PngMarking> png_;
#endif
};

}  // namespace

// What a prepared file holds until it is finished: the original, open, and the replace
// with its written partial file. The replace goes first, and its partial file with it.
struct PreparedFile::Parts {
  Parts(FileSystem& fs, int fd) : handle(fs, fd), source(fs, fd) {}
  // Opens the original again where it was closed, for the rows to be read from: it must
  // still be the file that was read, unchanged.
  void Reopen(FileSystem& fs, const ReplaceTarget& target, const FileIdentity& read) {
    FileIdentity now;
    handle.Reset(OpenRegularFile(fs, target.file, now));
    source.Reset(handle.Get());
    if (handle.Get() < 0 || !now.Unchanged(read)) throw ESourceChanged(FormatPath(msg::kSourceChanged, target.path));
  }
  FileHandle handle;
  FdSource source;
  std::unique_ptr<SafeReplace> replace;
  bool flushed = false;
  bool markedAlready = false;
};

PreparedFile::PreparedFile(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
PreparedFile::~PreparedFile() = default;

bool PreparedFile::MarkedAlready() const { return parts_->markedAlready; }

void PreparedFile::Finish() {
  if (parts_->markedAlready) return;
  if (!parts_->flushed) parts_->replace->Flush();
  parts_->flushed = true;
  // Commit (SafeReplace: Second, Place, Keep), keeping the backup. The original is closed first: Windows renames no
  // file that is open under the name taking its place.
  parts_->handle.Close();
  parts_->replace->Commit();
}

std::size_t PreparedFile::FinishInOrder(const std::vector<PreparedFile*>& files, std::vector<std::exception_ptr>& errors) {
  // Each file's data reaches the disk first. Their writing was started as they were
  // written, so the first flush commits what the file system keeps of all of them, and
  // the ones after it find little left to do.
  std::vector<SafeReplace*> replaces;
  std::exception_ptr flushError;
  for (PreparedFile* f : files) {
    Parts& parts = *f->parts_;
    try {
      if (!parts.flushed) parts.replace->Flush();
    } catch (...) {
      flushError = std::current_exception();
      break;
    }
    parts.flushed = true;
    parts.handle.Close();
    replaces.push_back(parts.replace.get());
  }
  const std::size_t done = SafeReplace::CommitInOrder(replaces, errors);
  errors.resize(files.size());
  if (done == replaces.size() && flushError) errors[done] = flushError;
  return done;
}

void PreparedFile::Flush() {
  parts_->replace->Flush();
  parts_->flushed = true;
}

bool PreparedFile::CanFollow(const PreparedFile& first) const {
  return parts_->replace->CanFollow(*first.parts_->replace);
}

void PreparedFile::FlushFolder() { parts_->replace->FlushFolder(); }

const std::string& PreparedFile::Folder() const { return parts_->replace->Folder(); }

bool PreparedFile::Discard() { return !parts_->replace || parts_->replace->Discard(); }

std::unique_ptr<PreparedFile> PrepareFile(const std::string& path, Turn turn, FlushPartial flush,
                                          const HeightNotification& onHeight, const RowNotification& onRow,
                                          FileSystem& fs, const WriteProgress& onWrite, IfMarked ifMarked) {
  const bool ahead = turn == Turn::Ahead;
  // Names: the file behind a link, and its backup beside it.
  ReplaceTarget target;
  target.path = path;
  target.file = FileBehind(fs, path);
  // The backup's name follows the format, which the file's signature tells; the file
  // opened below must still be of that format.
  const std::optional<bool> format = PngOrNot(fs, target.file);
  if (!format) throw EFOpenError(FormatPath(msg::kFOpenError, target.path));
  const bool png = *format;
  target.backup = png ? target.file + kBackupExtension : BackupName(target.file);
  if (IsOwnBackupName(fs, target.file, target.backup))
    throw EBackupError(FormatPath(msg::kBackupIsSource, path));
  // A run on this file that was killed between its steps is finished (or undone) first,
  // so that this one reads the file as that run left it with its backup in place.
  if (ahead) {
    if (KilledReplaceLeft(fs, target)) return nullptr;
  } else {
    RepairKilledReplace(fs, target);
  }

  // Open: read and check the headers, and nothing past them. Nothing is written yet,
  // and nothing large is held.
  Original original;
  auto parts = std::make_unique<PreparedFile::Parts>(fs, OpenRegularFile(fs, target.file, original.identity));
  FileHandle& handle = parts->handle;
  if (handle.Get() < 0) throw EFOpenError(FormatPath(msg::kFOpenError, target.path));
  if (HoldsPng(parts->source) != png) throw ESourceChanged(FormatPath(msg::kSourceChanged, target.path));
  // The look for a file done already is at the file open here, which is the one read.
  if (ifMarked == IfMarked::Skip) {
    BackupState seen;
    if (IsMarkedImageOf(parts->source, original.identity, target.backup, fs, seen)) {
      parts->markedAlready = true;
      return std::make_unique<PreparedFile>(std::move(parts));
    }
    original.backupSeen = seen;
  }
  FileMarking marking(parts->source, png);
  original.attributes = ReadAttributes(fs, handle.Get(), target.path);
  const ReplaceTarget names = target;
  const FileIdentity read = original.identity;
  parts->replace = std::make_unique<SafeReplace>(fs, std::move(target), std::move(original));
  SafeReplace& replace = *parts->replace;
  // Ahead of its turn only a partial file made without the folder's lock will do: one
  // without a name, or one that this run's open keeps from every other run (Windows). The
  // file is made before the pixels are read, so that a file system without either costs
  // no reading twice.
  if (ahead && !replace.MakePartialAhead()) return nullptr;

  // Plan the marking: for an indexed image the plan reads its rows, for RLE data it
  // notes where the rows begin. The marked file must fit the format's 32-bit sizes: what
  // cannot fit whatever the plan is refused by its headers, before any pixel is read.
  marking.Plan();
  // Where a rename onto a file that is open is refused (Windows, whatever the sharing),
  // the original is not held open while another run of ours may put its marked file in
  // the path's place: it is closed now, and opened again for its rows once this run holds
  // the file's partial file, and must then still be the file read. Another run puts its
  // marked file there only under the folder's lock, having made its own partial file
  // under the same name, which this run's holds: in its turn this run takes the lock
  // first, and ahead of it this run's partial file keeps the other run off the file.
  const bool reopen = !kOpenFilesCanBeReplaced;
  if (reopen) handle.Close();
  const std::uint64_t size = marking.SavedSize();
  if (size > bmp::kMaxFileSize) throw EFileTooLarge(FormatPath(msg::kTooLargeToSave, path));
  if (onHeight) onHeight(marking.Height());

  // Write: mark the rows and write them, a chunk at a time, to the partial file. The marking
  // goes when this returns: a prepared file holds no pixels.
  if (reopen && !ahead) replace.TakeFolderLock();
  replace.WriteUnflushed(
      [&](PositionedSink& sink) {
        // After the partial file is made: a file that changed meanwhile stops the run
        // here, with nothing left behind.
        if (reopen) parts->Reopen(fs, names, read);
        marking.Write(sink, onRow);
      },
      size, onWrite);
  if (flush == FlushPartial::Here) {
    replace.Flush();
    parts->flushed = true;
  }
  return std::make_unique<PreparedFile>(std::move(parts));
}

void ProcessFile(const std::string& path, const HeightNotification& onHeight,
                 const RowNotification& onRow, FileSystem& fs, const WriteProgress& onWrite) {
  PrepareFile(path, Turn::Own, FlushPartial::Here, onHeight, onRow, fs, onWrite)->Finish();
}

bool ProcessFileUnlessMarked(const std::string& path, const HeightNotification& onHeight,
                             const RowNotification& onRow, FileSystem& fs, const WriteProgress& onWrite) {
  const auto prepared = PrepareFile(path, Turn::Own, FlushPartial::Here, onHeight, onRow, fs, onWrite, IfMarked::Skip);
  prepared->Finish();
  return !prepared->MarkedAlready();
}

}  // namespace tramelka
