#pragma once
// The command line speaks the user's language: its texts are English in the source and
// looked up in a message catalogue (gettext, domain "tramelka-cli") at the moment they are
// shown, and every line goes out in the encoding of the user's locale.
//
// The window keeps its Japanese texts; only this program translates them, at its edge.

#include <string>
#include <string_view>

// Marks an English text for the catalogue (xgettext --keyword=N_) without looking it up.
#define N_(text) text

namespace tramelka::cli {

// Call first in main: takes the locale from the environment (LANG, LC_ALL, LC_MESSAGES)
// and opens the catalogues, which lie in share/locale beside the program's bin folder (the
// build tree and an installed copy alike), else in the folder the build installs them to.
void OpenCatalogue();

// The English text in the user's language, UTF-8: the catalogue's text under a locale it
// has one for (Japanese under ja*), else the English text itself.
const char* Translate(const char* english);

// A UTF-8 line in the encoding of the user's locale (Shift-JIS under ja_JP.SJIS, say); a
// character that encoding lacks becomes "?". Under a UTF-8 locale, and under C or POSIX,
// which say nothing of the terminal, the bytes go out as they are.
std::string ForTerminal(std::string_view utf8);

// A file name as the user typed it, in the locale's encoding, made UTF-8 for the texts it
// goes into; a name that is not valid in that encoding is left as it is (its odd bytes are
// escaped where it is shown).
std::string FromTerminal(const std::string& name);

}  // namespace tramelka::cli
