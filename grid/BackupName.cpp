#include "grid/BackupName.h"

namespace tramelka {

std::string BackupName(const std::string& path, CodePage cp, PathStyle style) {
  // Search back for the last delimiter: a full stop starts the extension; a path
  // delimiter first (a separator, or on Windows a drive's colon) means the file name has
  // none.
  for (std::size_t i = path.size(); i > 0; --i) {
    const std::size_t at = i - 1;
    const char c = path[at];
    if (c != '.' && !IsPathDelimiter(c, style)) continue;
    if (IsTrailByte(path, at, cp)) continue;
    if (c == '.') return path.substr(0, at) + kBackupExtension;
    break;
  }
  return path + kBackupExtension;
}

std::string BackupName(const std::string& path) { return BackupName(path, PathCodePage()); }

std::string DirectoryOf(const std::string& path, CodePage cp, PathStyle style) {
  const std::size_t sep = LastPathSeparator(path, cp, style);
  if (sep == std::string::npos) return ".";
  const bool drive = style == PathStyle::Windows && (path[sep] == ':' || (sep == 2 && path[1] == ':'));
  if (sep == 0 || drive) return path.substr(0, sep + 1);
  return path.substr(0, sep);
}

std::string InFolder(const std::string& dir, const std::string& name, PathStyle style) {
  if (!dir.empty() && IsPathDelimiter(dir.back(), style)) return dir + name;
  return dir + "/" + name;  // Windows takes '/' as well
}

}  // namespace tramelka
