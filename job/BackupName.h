#pragma once

#include <optional>
#include <string>

#include "files/CodePage.h"
#include "files/FileSystem.h"

namespace tramelka {

inline constexpr const char* kBackupExtension = ".bak";

// The path with its last extension replaced by ".bak", or ".bak" appended when the file
// name has none. Only a full stop after the last path delimiter counts ('/', and on
// Windows also '\' and ':'); a trail byte of a double-byte character is never a delimiter.
std::string BackupName(const std::string& path, CodePage cp, PathStyle style = HostPathStyle());
std::string BackupName(const std::string& path);  // in the process's code page

// The backup name of the file at `path` by what it holds: a PNG (by its signature) has its
// whole name with ".bak" appended (photo.png.bak), so that photo.bmp and photo.png side by
// side have backups of their own; any other file, and one that cannot be read, has
// BackupName's (photo.bak), which backups already stored rely on.
std::string BackupNameOf(FileSystem& fs, const std::string& path);

// True when the file at `path` starts with the PNG signature; nullopt where it cannot be
// opened or read.
std::optional<bool> PngOrNot(FileSystem& fs, const std::string& path);
bool HoldsPng(FileSystem& fs, const std::string& path);  // false where it cannot be read
// True when the source starts with the PNG signature.
bool HoldsPng(PositionedSource& source);

// A file name up to its first full stop, ASCII letters in lower case: two names whose
// backup names may be one file (a file system that folds case sees "A.bmp" and "a.BMP" as
// one) have the same stem. A batch prepares no file ahead of another with its stem.
std::string BackupStem(const std::string& name);

}  // namespace tramelka
