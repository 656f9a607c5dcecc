/*
 * Builds the --help text by appending translated pieces to one string in the order they are shown.
 * PNG support picks the opening paragraph, and the kind of documentation picks the closing line.
 * Only these two pieces carry the program's name, so only they go through Fill; the option list
 * between them is appended as translated.
 */
#include "cli/Usage.h"

#include "cli/Catalogue.h"
#include "cli/Messages.h"

namespace tramelka::cli {

// The English text is itself the lookup key, so changing even a space in a piece leaves it
// untranslated until the catalogues carry the new wording. translate must not return null, since
// its result is appended directly; both Translate functions fall back to the English.
std::string UsageText(const char* program, const UsageFacts& facts,
                      const std::function<const char*(const char*)>& translate) {
  // The pieces are whole paragraphs or whole option lines, so that a translation keeps its
  // own line breaks and the columns of the option list.
  std::string text = Fill(facts.png ? translate(N_("Usage: %s [OPTION]... FILE...\n"
                                                   "Marks an 8-pixel grid on each BMP or PNG FILE, in order. Each original is\n"
                                                   "kept beside it under the backup name (photo.bmp -> photo.bak, photo.png ->\n"
                                                   "photo.png.bak); the marked image takes its place. A file that already is the\n"
                                                   "marked image of its backup is skipped, so that running the same command\n"
                                                   "again after a failure finishes the job.\n"
                                                   "\n"))
                                     : translate(N_("Usage: %s [OPTION]... FILE...\n"
                                                   "Marks an 8-pixel grid on each BMP FILE, in order. Each original is kept beside\n"
                                                   "it under the backup name (photo.bmp -> photo.bak); the marked image takes its\n"
                                                   "place. A file that already is the marked image of its backup is skipped, so\n"
                                                   "that running the same command again after a failure finishes the job.\n"
                                                   "\n")),
                          {program});
  text += translate(N_("  -a, --again       mark a file (or restore it) even when that is done already\n"));
  // These two options form one key, so splitting them would lose the existing translation of both.
  text += translate(N_("  -k, --keep-going  go on with the next file after a failure (exit 1 at the end)\n"
                       "  -q, --quiet       no progress display, no line for a skipped file, no summary\n"));
  // Descriptions start after 20 columns, and the continuation line is indented by the same 20.
  text += translate(N_("  -r, --restore     put each FILE's backup back (the file and its backup swap\n"
                       "                    names); a file restored already is skipped\n"));
  // The exit codes restate what main returns: 1 when its failed count is above zero, 2 from
  // UsageError. Without Fill, a %s added here would be printed literally.
  text += translate(N_("  -h, --help        show this help and exit\n"
                       "  -V, --version     show the version and the licence, and exit\n"
                       "\n"
                       "One backup generation is kept: marking a file again with --again leaves the\n"
                       "once-marked image as the backup. Files that differ only in extension share one\n"
                       "backup name.\n"
                       "\n"
                       "Exit status: 0 every file done or skipped, 1 a file failed, 2 usage error.\n"));
  // For tramelka-cli this ends in "man tramelka-cli" or names "tramelka-cli.exe"; the suffix
  // belongs to the text, not to the program argument.
  text += facts.manualPage ? Fill(translate(N_("Full documentation: man %s\n")), {program})
                           : Fill(translate(N_("Full documentation: README.txt beside %s.exe (in its zip)\n")),
                                  {program});
  return text;
}

}  // namespace tramelka::cli
