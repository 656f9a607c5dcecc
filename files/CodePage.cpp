/*
 * Finds the last delimiter of a path by scanning its bytes backwards, and cuts or joins folder
 * names there. A delimiter byte counts only when it is not the second half of a Shift-JIS
 * character.
 */
#include "files/CodePage.h"

namespace tramelka {

bool IsLeadByte(CodePage cp, std::uint8_t byte) {
  if (cp != CodePage::ShiftJis) return false;
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

bool IsTrailByte(std::string_view text, std::size_t i, CodePage cp) {
  if (cp != CodePage::ShiftJis || i == 0 || i >= text.size()) return false;
  std::size_t run = 0;
  // A trail byte can have a lead value too, so parity decides: in 83 5C the run before 5C is 1, a
  // trail byte; in 83 83 5C it is 2, a real backslash.
  for (std::size_t j = i; j > 0 && IsLeadByte(cp, static_cast<std::uint8_t>(text[j - 1])); --j) ++run;
  return run % 2 == 1;
}

bool IsPathDelimiter(char c, PathStyle style) {
  if (style == PathStyle::Windows) return c == '\\' || c == '/' || c == ':';
  return c == '/';
}

std::size_t LastPathSeparator(std::string_view path, CodePage cp, PathStyle style) {
  for (std::size_t i = path.size(); i > 0; --i) {
    const std::size_t at = i - 1;
    if (IsPathDelimiter(path[at], style) && !IsTrailByte(path, at, cp)) return at;
  }
  return std::string_view::npos;
}

std::string DirectoryOf(const std::string& path, CodePage cp, PathStyle style) {
  const std::size_t sep = LastPathSeparator(path, cp, style);
  if (sep == std::string::npos) return ".";
  // "C:\a" has sep 2 and gives "C:\", while "C:\a\b" has sep 4 and gives "C:\a".
  const bool drive = style == PathStyle::Windows && (path[sep] == ':' || (sep == 2 && path[1] == ':'));
  if (sep == 0 || drive) return path.substr(0, sep + 1);
  return path.substr(0, sep);
}

std::string InFolder(const std::string& dir, const std::string& name, PathStyle style) {
  // A "/" added after "D:" would name the drive's root, not its current folder.
  if (!dir.empty() && IsPathDelimiter(dir.back(), style)) return dir + name;
  return dir + "/" + name;  // Windows takes '/' as well
}

}  // namespace tramelka
