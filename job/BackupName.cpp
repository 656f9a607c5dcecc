#include "job/BackupName.h"

#include "core/Exceptions.h"
#include "image/png/PngChunks.h"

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

bool HoldsPng(PositionedSource& source) {
  std::uint8_t head[png::kSignature.size()];
  return png::HasSignature({head, source.ReadAt(head, sizeof head, 0)});
}

std::optional<bool> PngOrNot(FileSystem& fs, const std::string& path) {
  FileIdentity id;
  FileHandle handle(fs, OpenRegularFile(fs, path, id));
  if (handle.Get() < 0) return std::nullopt;
  FdSource source(fs, handle.Get());
  try {
    return HoldsPng(source);
  } catch (const Exception&) {
    return std::nullopt;
  }
}

bool HoldsPng(FileSystem& fs, const std::string& path) { return PngOrNot(fs, path).value_or(false); }

std::string BackupNameOf(FileSystem& fs, const std::string& path) {
  return HoldsPng(fs, path) ? path + kBackupExtension : BackupName(path);
}

std::string BackupStem(const std::string& name) {
  std::string stem;
  for (const char c : name.substr(0, name.find('.'))) stem += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return stem;
}

}  // namespace tramelka
