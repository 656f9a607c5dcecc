#pragma once
// What a command-line program needs of the system: its arguments as UTF-8, output that
// goes out as the bytes written, and whether standard error is a terminal for a progress
// line.

#include <cstddef>
#include <string>
#include <vector>

namespace tramelka {

// Call first in main. Windows: the C runtime's standard output and error write bytes as
// they are (no "\r\n" for "\n"); the console mode ProgressTerminal sets is given back at
// exit. POSIX needs nothing of it.
void PrepareCommandLineProcess();

// The arguments after the program name, UTF-8. Windows: from the UTF-16 command line,
// whatever the ANSI code page, with `*` and `?` expanded as Windows programs expand them
// (the shell does not); argv is not used.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// True when standard error is a terminal whose line RedrawLine can redraw: a terminal on
// POSIX; on Windows a console (not a pipe, a file or NUL), whose escape processing is
// turned on here where it has one that works, and which is otherwise redrawn through its
// own calls.
bool ProgressTerminal();

// The columns a terminal gives one printable character beyond ASCII: 2 for a wide (East
// Asian) one, 0 for a combining mark, else 1.
int CharacterColumns(char32_t cp);

// The width of the terminal (the console window on Windows) on standard error; 80 when it
// does not say.
std::size_t ErrorTerminalColumns();

}  // namespace tramelka
