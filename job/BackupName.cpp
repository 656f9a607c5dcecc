#include "job/BackupName.h"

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

std::string BackupStem(const std::string& name) {
  std::string stem;
  for (const char c : name.substr(0, name.find('.'))) stem += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return stem;
}

}  // namespace tramelka
