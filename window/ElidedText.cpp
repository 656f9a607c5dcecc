#include "window/ElidedText.h"

#include <cstddef>
#include <vector>

namespace tramelka {

namespace {

// Where each character starts, and the end: a character is a UTF-8 sequence, a stray byte
// one of its own.
std::vector<std::size_t> CharacterStarts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size();) {
    starts.push_back(i);
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80 &&
           i - starts.back() < 4) {
      ++i;
    }
  }
  starts.push_back(text.size());
  return starts;
}

}  // namespace

std::string ElideMiddle(std::string_view utf8, int width, const MeasureText& measure) {
  if (measure(utf8) <= width) {
    return std::string(utf8);
  }
  const std::vector<std::size_t> starts = CharacterStarts(utf8);
  const std::size_t characters = starts.size() - 1;
  const auto piece = [&](std::size_t from, std::size_t to) { return utf8.substr(starts[from], starts[to] - starts[from]); };
  const double room = width - measure(kEllipsis);
  // Qt's rule: one more character from each end while the two sides, each character
  // measured alone, stay narrower than the room beside the ellipsis.
  std::size_t kept = 0;
  double used = 0;
  while (2 * (kept + 1) <= characters) {
    used += measure(piece(kept, kept + 1)) + measure(piece(characters - kept - 1, characters - kept));
    if (used >= room) {
      break;
    }
    ++kept;
  }
  return std::string(piece(0, kept)) + std::string(kEllipsis) + std::string(piece(characters - kept, characters));
}

}  // namespace tramelka
