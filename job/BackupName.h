#pragma once

#include <string>

#include "files/CodePage.h"

namespace tramelka {

inline constexpr const char* kBackupExtension = ".bak";

// The path with its last extension replaced by ".bak", or ".bak" appended when the file
// name has none. Only a full stop after the last path delimiter counts ('/', and on
// Windows also '\' and ':'); a trail byte of a double-byte character is never a delimiter.
std::string BackupName(const std::string& path, CodePage cp, PathStyle style = HostPathStyle());
std::string BackupName(const std::string& path);  // in the process's code page

// A file name up to its first full stop, ASCII letters in lower case: two names whose
// backup names may be one file (a file system that folds case sees "A.bmp" and "a.BMP" as
// one) have the same stem. A batch prepares no file ahead of another with its stem.
std::string BackupStem(const std::string& name);

}  // namespace tramelka
