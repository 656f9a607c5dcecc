#pragma once

#include <string>

#include "platform/CodePage.h"

namespace tramelka {

inline constexpr const char* kBackupExtension = ".bak";

// The path with its last extension replaced by ".bak", or ".bak" appended when the file
// name has none. Only a full stop after the last path delimiter counts ('/', and on
// Windows also '\' and ':'); a trail byte of a double-byte character is never a delimiter.
std::string BackupName(const std::string& path, CodePage cp, PathStyle style = HostPathStyle());
std::string BackupName(const std::string& path);  // in the process's code page

// The folder of a path, for the steps that work on the whole folder (its lock, its
// listing, a short partial name): "." for a bare name. A root ("/", "C:\") and on
// Windows a drive's current folder ("D:" of "D:photo") keep their delimiter, without
// which they would name another folder.
std::string DirectoryOf(const std::string& path, CodePage cp, PathStyle style = HostPathStyle());

// `name` in the folder `dir` as DirectoryOf gives it.
std::string InFolder(const std::string& dir, const std::string& name, PathStyle style = HostPathStyle());

}  // namespace tramelka
