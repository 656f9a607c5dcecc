#include "job/ProcessFile.h"

#include "job/BackupName.h"
#include "image/Bitmap.h"
#include "image/bmp/BmpWriter.h"
#include "core/Exceptions.h"
#include "files/SafeReplace.h"
#include "grid/StreamedMarking.h"

namespace tramelka {

namespace {

// The whole-image route, for what does not stream (RLE, and every image where an open file
// cannot be replaced): the image is read whole, under the pixel memory limit, and the file
// closed; then it is marked in memory (or row by row as it is written where it becomes
// 24-bit, so that memory never holds the 24-bit image beside the indexed one).
void MarkWhole(FileSystem& fs, FileHandle& handle, SafeReplace& replace, const std::string& path,
               const HeightNotification& onHeight, const RowNotification& onRow,
               const WriteNotification& onWrite) {
  TBitmap bitmap;
  {
    FdSource source(fs, handle.Get());
    SourceFrom whole(source, 0);
    bitmap.LoadFromStream(whole);
  }
  handle.Close();

  const GridPlan plan = PlanGrid(bitmap);
  const bool markWhileWriting = plan.output == GridPlan::Output::As24Bit;
  const std::uint64_t size = plan.output == GridPlan::Output::Promoted
                                 ? bmp::SaveLayout(PromotedHeaders(bitmap.Data(), plan), false).size
                                 : bmp::SavedFileSize(bitmap.Data(), markWhileWriting);
  if (size > bmp::kMaxFileSize) throw EFileTooLarge(FormatPath(msg::kTooLargeToSave, path));
  if (onHeight) onHeight(bitmap.Height());
  if (!markWhileWriting) DrawGrid(bitmap, plan, onRow);

  replace.Write(
      [&](ByteSink& sink) {
        if (markWhileWriting) {
          SaveMarkedAs24Bit(bitmap, sink, onRow);
        } else {
          bitmap.SaveToStream(sink);
        }
      },
      size, onWrite);
}

}  // namespace

void ProcessFile(const std::string& path, const HeightNotification& onHeight,
                 const RowNotification& onRow, FileSystem& fs, const WriteNotification& onWrite) {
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

  // 3. The marked file must fit the format's 32-bit sizes. What cannot fit whatever the
  // plan is refused before any pixel is read, and so before an image read whole would meet
  // the memory limit. Only then is the grid planned, which for an indexed image reads its
  // rows once.
  if (marking.SmallestSavedSize() > bmp::kMaxFileSize) throw EFileTooLarge(FormatPath(msg::kTooLargeToSave, path));
  if (!marking.Streams()) {
    MarkWhole(fs, handle, replace, path, onHeight, onRow, onWrite);
  } else {
    marking.Plan();
    const std::uint64_t size = marking.SavedSize();
    if (size > bmp::kMaxFileSize) throw EFileTooLarge(FormatPath(msg::kTooLargeToSave, path));
    if (onHeight) onHeight(marking.Height());

    // 4. Read, mark and write the rows, a chunk at a time, to the partial file.
    replace.Write([&](PositionedSink& sink) { marking.Write(sink, onRow); }, size, onWrite);
  }

  // 5. Replace, keeping the backup. The original is closed first: Windows renames no
  // file that is open under the name taking its place.
  handle.Close();
  replace.Commit();
}

}  // namespace tramelka
