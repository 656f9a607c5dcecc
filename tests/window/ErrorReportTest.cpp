// What becomes of an error: silence for an EAbort, else the box's text, with the file a
// run ended at on a line of its own unless the message names it.

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <optional>
#include <stdexcept>

#include "core/Exceptions.h"
#include "window/ErrorReport.h"

namespace tramelka {
namespace {

// Checks how an exception becomes the content of an error box. Each row pairs a callable that
// throws with the report expected from it: Raised catches the throw as an exception_ptr,
// HandlerErrorReport turns that into an optional report, and the parameterized test compares the
// two. The last test puts an EAbort through ShownErrorReport, whose result is a plain report with
// no "not shown" case.
struct ErrorRow {
  const char* name;
  std::function<void()> raise;
  std::optional<ErrorReport> report;  // nothing: not shown
  // GoogleTest finds this by argument-dependent lookup and prints the row's name for a parameter
  // instead of its raw bytes.
  friend void PrintTo(const ErrorRow& r, std::ostream* os) { *os << r.name; }
};
class error_report : public ::testing::TestWithParam<ErrorRow> {};

// Catches every type, so a row may throw anything; a callable that returns normally yields a null
// pointer.
std::exception_ptr Raised(const std::function<void()>& raise) {
  try {
    raise();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST_P(error_report, decides_what_the_error_box_shows) {
  const std::optional<ErrorReport> report = HandlerErrorReport(Raised(GetParam().raise));
  // ASSERT ends the test on a mismatch, so past this line a present report means the row's
  // optional can be dereferenced too.
  ASSERT_EQ(report.has_value(), GetParam().report.has_value());
  if (report) {
    EXPECT_EQ(report->message, GetParam().report->message);
    EXPECT_EQ(report->file, GetParam().report->file);
  }
}

// Builds the error without throwing it, to be the inner error of a FileFailure.
std::exception_ptr WriteError() { return std::make_exception_ptr(EWriteError(msg::kWriteError)); }

INSTANTIATE_TEST_SUITE_P(
    , error_report,
    ::testing::Values(
        ErrorRow{"file_error_gets_its_full_stop", [] { throw EFOpenError(FormatPath(msg::kFOpenError, "/a.bmp")); },
                 ErrorReport{"ファイル /a.bmp は開けません.", ""}},
        ErrorRow{"message_ending_in_an_exclamation_mark_stays", [] { throw Exception("Stop!"); },
                 ErrorReport{"Stop!", ""}},
        ErrorRow{"empty_message_is_shown_empty", [] { throw EListError(""); }, ErrorReport{"", ""}},
        ErrorRow{"abort_is_not_shown", [] { throw EAbort("not shown"); }, std::nullopt},
        ErrorRow{"out_of_memory_in_our_words", [] { throw std::bad_alloc(); }, ErrorReport{"メモリが足りません.", ""}},
        ErrorRow{"standard_library_error_its_text", [] { throw std::runtime_error("disk on fire"); },
                 ErrorReport{"disk on fire.", ""}},
        ErrorRow{"run_failed_writing_names_the_file_after_the_message",
                 [] { throw FileFailure{WriteError(), "/p/tile_01.bmp"}; },
                 ErrorReport{"ストリームへの書き込みエラー.", "/p/tile_01.bmp"}},
        ErrorRow{"run_failed_at_a_file_the_message_names_it_once",
                 [] {
                   // The same path goes into the message and the FileFailure, so the expected file
                   // is empty; the write error above has no path in its text and keeps
                   // "/p/tile_01.bmp".
                   throw FileFailure{std::make_exception_ptr(EFOpenError(FormatPath(msg::kFOpenError, "/p/タイル.bmp"))),
                                     "/p/タイル.bmp"};
                 },
                 ErrorReport{"ファイル /p/タイル.bmp は開けません.", ""}},
        ErrorRow{"run_aborted_at_a_file_is_not_shown",
                 [] { throw FileFailure{std::make_exception_ptr(EAbort("not shown")), "/p/a.bmp"}; }, std::nullopt},
        ErrorRow{"run_ended_before_its_first_entry_names_no_file", [] { throw FileFailure{WriteError(), ""}; },
                 ErrorReport{"ストリームへの書き込みエラー.", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

// The entry point's guard shows what reaches it, whatever its kind.
TEST_F(error_report, guard_shows_even_an_abort) {
  // HandlerErrorReport gives nothing for this kind of error; here it yields a message, with the
  // full stop added to "Stopped".
  const ErrorReport report = ShownErrorReport(std::make_exception_ptr(EAbort("Stopped")));
  EXPECT_EQ(report.message, "Stopped.");
  EXPECT_EQ(report.file, "");
}

}  // namespace
}  // namespace tramelka
