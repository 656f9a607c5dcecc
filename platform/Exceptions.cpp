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

std::string ErrorDisplayText(const std::string& message) {
  // Every byte of a multibyte UTF-8 character is above 0x2E, so comparing the last
  // character, taken whole, with "." comes down to comparing the last byte.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.'))
    return message + ".";
  return message;
}

}  // namespace tramelka
