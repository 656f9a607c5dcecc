#include "window/ApplicationTitle.h"

#include <algorithm>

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

std::string TitleFromName(std::string_view name, const LowerCase& lower) {
  if (name.empty()) {
    return {};
  }
  // The first character's length from its lead byte; a byte that leads nothing stands alone.
  const auto lead = static_cast<unsigned char>(name.front());
  const std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 1;
  const std::size_t first = std::min(length, name.size());
  return std::string(name.substr(0, first)) + lower(name.substr(first));
}

}  // namespace tramelka
