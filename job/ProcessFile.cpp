#include "job/ProcessFile.h"

#include "core/Exceptions.h"
#include "files/SafeReplace.h"
#include "grid/StreamedMarking.h"
#include "image/bmp/BmpFormat.h"
#include "job/BackupName.h"

namespace tramelka {

void ProcessFile(const std::string& path, const HeightNotification& onHeight,
                 const RowNotification& onRow, FileSystem& fs, const WriteProgress& onWrite) {
  // 1. Names: the file behind a link, and its backup beside it.
  ReplaceTarget target;
  target.path = path;
  target.file = FileBehind(fs, path);
  target.backup = BackupName(target.file);
  if (IsOwnBackupName(fs, target.file, target.backup))
    throw EBackupError(FormatPath(msg::kBackupIsSource, path));
  // A run on this file that was killed between its steps is finished (or undone) first,
  // so that this one reads the file as that run left it with its backup in place.
  FinishInterruptedReplace(fs, target);

  // 2. Open, read and check the headers, and nothing past them. Nothing is written yet,
  // and nothing large is held.
  Original original;
  FileHandle handle(fs, OpenRegularFile(fs, target.file, original.identity));
  if (handle.Get() < 0) throw EFOpenError(FormatPath(msg::kFOpenError, target.path));
  FdSource source(fs, handle.Get());
  StreamedMarking marking(source, kOpenFilesCanBeReplaced);
  original.attributes = ReadAttributes(fs, handle.Get(), target.path);
  SafeReplace replace(fs, std::move(target), std::move(original));

  // 3. Plan the marking: the file is read whole first where it does not stream (RLE, and
  // every file where an open file cannot be replaced), and then closed; for an indexed
  // image the plan reads its rows. The marked file must fit the format's 32-bit sizes:
  // what cannot fit whatever the plan is refused by its headers, before any pixel is read
  // (and so before an image read whole would meet the memory limit).
  marking.Plan();
  if (!marking.Streams()) handle.Close();
  const std::uint64_t size = marking.SavedSize();
  if (size > bmp::kMaxFileSize) throw EFileTooLarge(FormatPath(msg::kTooLargeToSave, path));
  if (onHeight) onHeight(marking.Height());

  // 4. Mark the rows and write them, a chunk at a time, to the partial file.
  replace.Write([&](PositionedSink& sink) { marking.Write(sink, onRow); }, size, onWrite);

  // 5. Replace, keeping the backup. The original is closed first: Windows renames no
  // file that is open under the name taking its place.
  handle.Close();
  replace.Commit();
}

}  // namespace tramelka
