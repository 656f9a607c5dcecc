#pragma once
// Text bound for a terminal: file names made harmless and lines fitted to its width.

#include <cstddef>
#include <string>
#include <string_view>

namespace tramelka::cli {

// The text with every control character (C0, DEL, C1, and the bidirectional overrides
// that could reorder what follows), and every byte that is not part of valid UTF-8,
// written as a backslash escape: "\n", "\t", "\x1b", "\u202e". A file name can hold any
// byte but "/" and NUL; printed raw, it could move the cursor or clear the screen.
std::string EscapeControls(std::string_view text);

// Terminal columns the UTF-8 text takes: two for a wide (East Asian) character, none for
// a combining mark. Meant for text that EscapeControls has made printable.
std::size_t DisplayWidth(std::string_view text);

// The text cut to at most `columns` columns by putting "..." in its middle, keeping twice
// as much of the end (a path's file name) as of the start. Never splits a character.
std::string ElideMiddle(std::string_view text, std::size_t columns);

// The text cut at the end to at most `columns` columns.
std::string CutToWidth(std::string_view text, std::size_t columns);

}  // namespace tramelka::cli
