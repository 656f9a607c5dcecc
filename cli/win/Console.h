#pragma once
// The console standard error is, as the progress line uses it: with escape processing
// where the console has it, else through the console's own calls.

#include <windows.h>

namespace tramelka::cli {

// Turns on `console`'s escape processing (ENABLE_VIRTUAL_TERMINAL_PROCESSING) where it
// takes effect, giving the mode back at exit; false where it does not, and the mode is
// left as it was. Wine's console takes the mode and then shows the escapes as they are,
// so the answer is what an erase written to it does: processed, it moves no cursor.
bool UseConsoleEscapes(HANDLE console);

}  // namespace tramelka::cli
