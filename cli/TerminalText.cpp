#include "cli/TerminalText.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "files/CodePage.h"
#include "cli/CommandLine.h"

namespace tramelka::cli {

namespace {

// One UTF-8 sequence: its code point and length, or length 0 for a byte that does not
// start a valid, shortest-form sequence.
struct Decoded {
  char32_t cp = 0;
  std::size_t length = 0;
};

Decoded DecodeAt(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = b(i);
  if (lead < 0x80) return {lead, 1};
  std::size_t n = 0;
  char32_t cp = 0, min = 0;
  if ((lead & 0xE0) == 0xC0) n = 2, cp = lead & 0x1Fu, min = 0x80;
  else if ((lead & 0xF0) == 0xE0) n = 3, cp = lead & 0x0Fu, min = 0x800;
  else if ((lead & 0xF8) == 0xF0) n = 4, cp = lead & 0x07u, min = 0x10000;
  else return {};
  if (i + n > s.size()) return {};
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (b(i + k) & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {cp, n};
}

bool IsControl(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0x2028 || cp == 0x2029 ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E ||
         cp == 0x200F || cp == 0x061C;
}

// The column count of one printable code point, from the system's Unicode tables.
int Columns(char32_t cp) {
  if (cp < 0x7F) return 1;
  return CharacterColumns(cp);
}

// The text as (byte offset, columns) pieces, one a character.
struct Piece {
  std::size_t begin, end;
  std::size_t columns;
};

std::vector<Piece> Pieces(std::string_view s) {
  std::vector<Piece> out;
  for (std::size_t i = 0; i < s.size();) {
    const Decoded d = DecodeAt(s, i);
    const std::size_t n = d.length == 0 ? 1 : d.length;
    out.push_back({i, i + n, d.length == 0 ? 1 : static_cast<std::size_t>(Columns(d.cp))});
    i += n;
  }
  return out;
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char buf[16];
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = DecodeAt(text, i);
    if (d.length == 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[i]));
      out += buf;
      ++i;
      continue;
    }
    if (d.cp == '\\' && HostPathStyle() == PathStyle::Posix) {
      // A backslash is an ordinary character of a POSIX file name: written as it is, a
      // name holding "\\n" would read the same as one holding a line feed.
      out += "\\\\";
    } else if (!IsControl(d.cp)) {
      out.append(text.substr(i, d.length));
    } else if (d.cp == '\n') {
      out += "\\n";
    } else if (d.cp == '\t') {
      out += "\\t";
    } else if (d.cp == '\r') {
      out += "\\r";
    } else if (d.cp < 0x80) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(d.cp));
      out += buf;
    } else {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(d.cp));
      out += buf;
    }
    i += d.length;
  }
  return out;
}

std::size_t DisplayWidth(std::string_view text) {
  std::size_t w = 0;
  for (const Piece& p : Pieces(text)) w += p.columns;
  return w;
}

std::string CutToWidth(std::string_view text, std::size_t columns) {
  std::size_t used = 0, end = 0;
  for (const Piece& p : Pieces(text)) {
    if (used + p.columns > columns) break;
    used += p.columns;
    end = p.end;
  }
  return std::string(text.substr(0, end));
}

std::string ElideMiddle(std::string_view text, std::size_t columns) {
  const std::vector<Piece> pieces = Pieces(text);
  std::size_t total = 0;
  for (const Piece& p : pieces) total += p.columns;
  if (total <= columns) return std::string(text);
  constexpr std::string_view kEllipsis = "...";
  if (columns <= kEllipsis.size()) return std::string(kEllipsis.substr(0, columns));
  const std::size_t room = columns - kEllipsis.size();
  // The end gets two thirds: it holds the file name.
  const std::size_t headRoom = room / 3;
  std::size_t head = 0, headEnd = 0;
  for (const Piece& p : pieces) {
    if (head + p.columns > headRoom) break;
    head += p.columns;
    headEnd = p.end;
  }
  std::size_t tail = 0, tailBegin = text.size();
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
    if (head + tail + it->columns > room) break;
    tail += it->columns;
    tailBegin = it->begin;
  }
  std::string out(text.substr(0, headEnd));
  out += kEllipsis;
  out.append(text.substr(tailBegin));
  return out;
}

}  // namespace tramelka::cli
