#pragma once
// Standard output and error as this program writes them: every text in one call to the
// system, so that a terminal or a reader at the other end of a pipe never gets a line,
// or a character, in pieces.

#include <string_view>

namespace tramelka::cli {

enum class Stream { Out, Err };

// Writes a UTF-8 text to standard output or error. POSIX: in the locale's encoding
// (ForTerminal), through the C library; standard output is buffered until FinishOutput.
// Windows: to a console as UTF-16 in one WriteConsoleW, else (a pipe, a file, NUL) as the
// UTF-8 bytes in one WriteFile.
void Write(Stream to, std::string_view utf8);

// Puts `utf8` (one terminal row, no line feed; empty to clear it) in place of the row the
// cursor is on, which ProgressTerminal said can be redrawn. POSIX, and a Windows console
// that processes escapes: "\r\033[K" and the text in one write. A Windows console that
// does not (wine's, or one whose escape processing cannot be turned on): the row cleared
// and the cursor put at its start through the console's own calls, then the text.
void RedrawLine(Stream to, std::string_view utf8);

// Flushes standard output: 0 when all that was written to it went out, else the errno
// value of the first failure.
int FinishOutput();

}  // namespace tramelka::cli
