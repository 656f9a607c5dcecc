#include "grid/ProcessFile.h"

#include "grid/BackupName.h"
#include "platform/Bitmap.h"
#include "platform/BmpWriter.h"
#include "platform/Exceptions.h"
#include "platform/SafeReplace.h"

namespace tramelka {

namespace {

// Loads the file, and notes which file it was and its extended attributes.
Original Load(FileSystem& fs, const ReplaceTarget& target, TBitmap& bitmap) {
  Original original;
  FileHandle handle(fs, OpenRegularFile(fs, target.file, original.identity));
  if (handle.Get() < 0) throw EFOpenError(FormatPath(msg::kFOpenError, target.path));
  FdSource source(fs, handle.Get());
  bitmap.LoadFromStream(source);
  original.attributes = ReadAttributes(fs, handle.Get(), target.path);
  return original;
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

  // 2. Load.
  TBitmap bitmap;
  Original original = Load(fs, target, bitmap);

  // 3. Plan. An indexed image that has to become 24-bit is marked row by row as it is
  // written, so that memory never holds the 24-bit image beside the indexed one.
  const GridPlan plan = PlanGrid(bitmap);
  const bool markWhileWriting = plan.output == GridPlan::Output::As24Bit;
  const std::uint64_t size = bmp::SavedFileSize(bitmap.Data(), markWhileWriting);
  if (size > bmp::kMaxFileSize) throw EFileTooLarge(FormatPath(msg::kTooLargeToSave, path));
  if (onHeight) onHeight(bitmap.Height());
  if (!markWhileWriting) DrawGrid(bitmap, plan, onRow);

  // 4. Write the partial file.
  SafeReplace replace(fs, std::move(target), std::move(original));
  replace.Write(
      [&](ByteSink& sink) {
        if (markWhileWriting) {
          SaveMarkedAs24Bit(bitmap, sink, onRow);
        } else {
          bitmap.SaveToStream(sink);
        }
      },
      size, onWrite);

  // 5. Replace, keeping the backup.
  replace.Commit();
}

}  // namespace tramelka
