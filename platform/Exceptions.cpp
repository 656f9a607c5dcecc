#include "platform/Exceptions.h"

#include <algorithm>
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
  if (message.empty()) return message;
  // Start of the last character: step back over UTF-8 continuation bytes.
  std::size_t start = message.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(message[start]) & 0xC0) == 0x80) --start;
  const std::string_view last = std::string_view(message).substr(start);
  const std::string_view stop = ".";
  // Byte-wise unsigned comparison; a longer character that starts with the same byte
  // counts as greater.
  if (std::lexicographical_compare(stop.begin(), stop.end(), last.begin(), last.end(),
                                   [](char a, char b) {
                                     return static_cast<unsigned char>(a) < static_cast<unsigned char>(b);
                                   }))
    return message + ".";
  return message;
}

}  // namespace tramelka
