#include "window/ApplicationTitle.h"

namespace tramelka {

std::string_view TitleName(std::string_view programFile, CodePage cp, PathStyle style) {
  std::string_view name = programFile;
  if (const std::size_t sep = LastPathSeparator(name, cp, style); sep != std::string_view::npos) {
    name.remove_prefix(sep + 1);
  }
  // No trail byte of a double-byte code page has the value of '.', so a byte search is safe.
  if (const std::size_t dot = name.find('.'); dot != std::string_view::npos) {
    name = name.substr(0, dot);
  }
  return name;
}

}  // namespace tramelka
