#include "platform/Exceptions.h"

#include <string_view>

namespace tramelka {

std::string FormatPath(const char* text, const std::string& path) {
  std::string_view t(text);
  const auto at = t.find("%s");
  if (at == std::string_view::npos) return std::string(t);
  std::string out;
  out.reserve(t.size() + path.size());
  out.append(t.substr(0, at)).append(path).append(t.substr(at + 2));
  return out;
}

}  // namespace tramelka
