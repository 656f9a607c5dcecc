#pragma once
// Replacing a file by a new version of it so that, whatever ends the program (a crash, a
// full disk, a kill), the path holds either the whole old file or the whole new one, and
// the old one stays beside it under a backup name. The steps, in order:
//
//   PartialFile      the new version is written to a file beside the old one, with its
//                    owner, permission bits and extended attributes, and flushed; where
//                    the file system can, that file has no name (O_TMPFILE), else it is
//                    "<file>.tramelka-partial-<8 characters>", removed on an interrupt.
//   ReplaceKeepingBackup
//                    under the folder's lock: the path must still hold the file that was
//                    read; an older backup goes; the old file gets the backup name (a hard
//                    link, or a rename that replaces nothing); the new file gets its name
//                    and is renamed onto the path; the folder is flushed.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ByteStream.h"
#include "platform/FileSystem.h"
#include "platform/Interrupts.h"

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

class PartialFile {
 public:
  // Creates the file beside target.file with the owner and permission bits of `original`
  // and the attributes given. EFCreateError when it cannot be made, EAttributesNotKept
  // when an attribute that must come along cannot be set.
  PartialFile(FileSystem& fs, const ReplaceTarget& target, const FileIdentity& original,
              const std::vector<Attribute>& attributes);
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  // Removes the file unless it has taken the path's place.
  ~PartialFile();

  // Writes the new version through `save`, `total` bytes, and flushes it (EWriteError).
  void Write(const std::function<void(ByteSink&)>& save, std::uint64_t total, const WriteProgress& onWrite);

 private:
  friend void ReplaceKeepingBackup(FileSystem&, const ReplaceTarget&, const FileIdentity&, PartialFile&);

  void Publish();
  void CreateNamed(std::uint32_t permissions);
  std::string NameBeside() const;
  std::string NameInFolder() const;
  void Committed();

  FileSystem& fs_;
  const ReplaceTarget& target_;
  const std::string dir_;
  std::string name_;  // empty while the file has no name
  int fd_ = -1;
  bool committed_ = false;
  bool unnamed_ = false;
  RemoveOnInterrupt pending_;
};

// Puts the written partial file in target.file's place, keeping the old file as
// target.backup. `original` is the identity the file had when it was read: if the path no
// longer holds that same unchanged file, the replace stops (ESourceChanged) and nothing is
// changed. An older backup that is not a regular file, or one that appears meanwhile,
// stops it too (EBackupError); so does a failed rename (EFCreateError) or flush
// (EWriteError). On any failure the path holds the old file.
void ReplaceKeepingBackup(FileSystem& fs, const ReplaceTarget& target, const FileIdentity& original,
                          PartialFile& partial);

}  // namespace tramelka
