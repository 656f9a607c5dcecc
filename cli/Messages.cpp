/*
 * Turns a caught error into a line for the user. DescribeError rethrows the exception to sort it
 * by type, looks its message text up in a constant table of text pairs, translates the English
 * half and fills the path in. A text the table lacks passes through untranslated, and a line that
 * is not empty ends in ErrorDisplayText.
 */
#include "cli/Messages.h"

#include <algorithm>
#include <new>

#include "cli/Catalogue.h"
#include "core/Exceptions.h"

namespace tramelka::cli {

namespace {

// The error family's texts in English: the key each has in the catalogue, whose Japanese
// text there is the message text itself (the catalogue check holds them to that).
constexpr ErrorTextPair kErrorTexts[] = {
    {msg::kFOpenError, N_("cannot open file %s")},
    {msg::kFCreateError, N_("cannot create file %s")},
    {msg::kReadError, N_("stream read error")},
    {msg::kWriteError, N_("stream write error")},
    {msg::kInvalidGraphic, N_("invalid bitmap image")},
    {msg::kOutOfMemory, N_("out of memory")},
    {msg::kInvalidPng, N_("invalid PNG image")},
    {msg::kAnimatedPng, N_("cannot mark an animated PNG")},
    {msg::kListInsert, N_("cannot insert a row")},
    {msg::kBackupCreate, N_("cannot create backup file %s")},
    {msg::kBackupIsSource, N_("cannot process file %s: its name is its own backup name")},
    {msg::kSourceChanged, N_("file %s changed after it was read")},
    {msg::kTooLargeToSave, N_("cannot process file %s: marked, it would pass the size limit of a BMP file (4 GiB)")},
    {msg::kAttributesNotKept, N_("cannot carry the access rights or security attributes of file %s over")},
    {msg::kLeftMarked, N_("file %s holds the marked image, and its original could not be put back: the original is "
                          "kept beside it under a name ending in .tramelka-original, and the next run finishes the "
                          "change")},
    {msg::kLeftWorkFile, N_("file %s is unchanged, but a file of ours beside it (a name with .tramelka- in it) could "
                            "not be removed; the next run removes it")},
    {msg::kBackupMissing, N_("backup file %s does not exist")},
    {msg::kBackupNotRegular, N_("backup file %s is not a regular file")},
    {msg::kFileMissing, N_("file %s does not exist")},
    {msg::kLeftRestored, N_("file %s holds its original again, but the marked image could not take the backup name: it "
                            "is kept beside it under a name ending in .tramelka-marked, and the next run finishes the "
                            "change")},
    {msg::kExchangeFailed, N_("cannot exchange file %s and its backup")},
};

// The text in the user's language for a message text of ours, else the text as it is.
std::string Say(const char* text) {
  const char* english = EnglishFor(text);
  return english != nullptr ? Translate(english) : text;
}

}  // namespace

std::span<const ErrorTextPair> ErrorTexts() { return kErrorTexts; }

// Texts are compared by content, not by address, so an equal text held elsewhere still matches.
// The null test must come first, because a string_view cannot be built from a null pointer.
const char* EnglishFor(const char* japanese) {
  if (japanese == nullptr) return nullptr;
  const std::string_view text(japanese);
  const auto* found = std::find_if(std::begin(kErrorTexts), std::end(kErrorTexts),
                                   [&](const ErrorTextPair& p) { return text == p.japanese; });
  return found == std::end(kErrorTexts) ? nullptr : found->english;
}

// The search resumes behind the mark in `text`, never in the output, so a "%s" inside an argument,
// such as a file name, stays as it is. Marks beyond the last argument are kept and spare arguments
// are dropped: "a %s b %s" with only "x" gives "a x b %s".
std::string Fill(std::string_view text, std::initializer_list<std::string_view> args) {
  std::string out;
  const auto* arg = args.begin();
  for (std::size_t at = 0;;) {
    const std::size_t mark = text.find("%s", at);
    if (mark == std::string_view::npos || arg == args.end()) {
      out.append(text.substr(at));
      return out;
    }
    out.append(text.substr(at, mark - at)).append(*arg++);
    at = mark + 2;
  }
}

// `error` must hold an exception, since rethrowing a null pointer is undefined. Handlers are tried
// from the top, so bad_alloc has to stay above std::exception, its base, or the user would get
// what() instead of the translated text.
ErrorLine DescribeError(const std::exception_ptr& error) {
  ErrorLine line;
  try {
    std::rethrow_exception(error);
  } catch (const EAbort&) {
    return line;
  } catch (const Exception& e) {
    if (e.Text() != nullptr && EnglishFor(e.Text()) != nullptr) {
      line.path = e.Path();
      // The path is passed for every text; one without "%s", like "stream read error", just
      // ignores it. A translation has to keep the "%s", or the path drops out of the line.
      line.text = Fill(Say(e.Text()), {FromTerminal(e.Path())});
      if (!e.Detail().empty()) line.text += " (" + e.Detail() + ")";
    } else {
      line.text = e.Message();  // a system's own text, in the system's language already
    }
  } catch (const std::bad_alloc&) {
    line.text = Say(msg::kOutOfMemory);
  } catch (const std::exception& e) {
    line.text = e.what();
  } catch (...) {
    return line;
  }
  // An empty what() or message stays empty, so the caller can still tell that there is nothing to
  // say.
  if (!line.text.empty()) line.text = ErrorDisplayText(line.text);
  return line;
}

}  // namespace tramelka::cli
