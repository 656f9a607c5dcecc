#pragma once
// Replacing a file by a new version of it so that, whatever ends the program (a crash, a
// full disk, a kill), the path holds either the whole old file or the whole new one, and
// the old one stays beside it under a backup name. The steps, in order:
//
//   Write    the new version goes to a partial file beside the old one, with its owner,
//            permission bits and extended attributes, and is flushed. Where the file
//            system can, that file has no name (O_TMPFILE); elsewhere it is
//            "<file>.tramelka-partial-<8 characters>", made under the folder's lock and
//            removed on an interrupt.
//   Commit   under the folder's lock: the path must still hold the file that was read;
//            partial files a killed run left are removed; an older backup goes; the old
//            file gets the backup name as a second name (a hard link), or where the file
//            system refuses links a flushed copy of it does, never replacing a file there;
//            the new file gets its name and is renamed onto the path; the folder is flushed.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ByteStream.h"
#include "platform/FileSystem.h"

namespace tramelka {

// The name of the file a replace writes before it takes the path's place; a kill can
// leave one behind, and its name says what it is.
inline constexpr const char* kPartialMarker = ".tramelka-partial-";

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

// What was read of the old file besides its contents: which file it was, so that the
// replace can see whether the path still names that same, unchanged file, and its
// extended attributes.
struct Original {
  FileIdentity identity;
  std::vector<Attribute> attributes;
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

// Told the bytes written so far and the file's size while the new version is written.
using WriteProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

class SafeReplace {
 public:
  SafeReplace(FileSystem& fs, ReplaceTarget target, Original original);
  ~SafeReplace();  // removes a partial file that has not taken the path's place
  SafeReplace(const SafeReplace&) = delete;
  SafeReplace& operator=(const SafeReplace&) = delete;

  // Writes the new version through `save`, `total` bytes, to the partial file and flushes
  // it. EFCreateError when the file cannot be made, EAttributesNotKept when an attribute
  // that must come along cannot be set, EWriteError when a write or the flush fails.
  void Write(const std::function<void(ByteSink&)>& save, std::uint64_t total, const WriteProgress& onWrite);

  // Puts the written file in the path's place, keeping the old file as the backup. If the
  // path no longer holds the same unchanged file, it stops (ESourceChanged) and changes
  // nothing; an older backup that is not a regular file, or a file that appears under the
  // backup name, stops it too (EBackupError); so does a failed rename (EFCreateError) or
  // flush (EWriteError). After any failure the path holds the old file.
  void Commit();

  class FolderLock;
  class PartialFile;

 private:
  void CopyAsBackup();

  FileSystem& fs_;
  const ReplaceTarget target_;
  const Original original_;
  const std::string dir_;
  std::unique_ptr<FolderLock> lock_;
  std::unique_ptr<PartialFile> partial_;  // after lock_: it goes before the lock is released
};

}  // namespace tramelka
