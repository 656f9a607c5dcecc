/*
 * Pins down the text that reaches a terminal: control characters escaped, long names shortened in
 * the middle, widths counted in columns instead of bytes, and the progress line that combines
 * them. The table-driven suites feed one row at a time to a function and compare its whole result;
 * the elision and progress suites also measure that result with DisplayWidth, which has a test of
 * its own. The last test, left out on Windows, points descriptor 2 at a temporary file and
 * compares the bytes that a Progress object and a message leave there.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdio>
#include <string>

#include "cli/Output.h"
#include "cli/Progress.h"
#include "cli/TerminalText.h"
#include "files/CodePage.h"

namespace tramelka::cli {
namespace {

struct EscapeRow {
  // Becomes the end of the test's name through the lambda below, so it must be unique in its table
  // and hold only letters, digits and underscores, as GoogleTest demands.
  const char* name;
  std::string in, out;
};
class escape : public ::testing::TestWithParam<EscapeRow> {};
TEST_P(escape, leaves_only_printable_text) { EXPECT_EQ(EscapeControls(GetParam().in), GetParam().out); }
INSTANTIATE_TEST_SUITE_P(
    , escape,
    ::testing::Values(EscapeRow{"plain", "photo 1.bmp", "photo 1.bmp"},
                      EscapeRow{"japanese_is_kept", "写真/ファイル.bmp", "写真/ファイル.bmp"},
                      EscapeRow{"newline_tab_return", "a\nb\tc\rd", "a\\nb\\tc\\rd"},
                      EscapeRow{"escape_sequence", "x\x1b[2J.bmp", "x\\x1b[2J.bmp"},
                      EscapeRow{"delete", "x\x7f", "x\\x7f"},
                      EscapeRow{"c1_control_in_utf8", "x\xc2\x9b" "1m", "x\\u009b1m"},
                      EscapeRow{"bidi_override", "gpj\xe2\x80\xae.bmp", "gpj\\u202e.bmp"},
                      EscapeRow{"bytes_that_are_not_utf8", "x\x9b\xff\xc3", "x\\x9b\\xff\\xc3"},
                      EscapeRow{"overlong_encoding", "\xc0\xaf", "\\xc0\\xaf"},
                      // A POSIX name holding a backslash and an "n" must not read like one
                      // holding a line feed; on Windows a backslash separates folders.
                      EscapeRow{"backslash_in_a_posix_name",
                                "a\\nb\\x1b", HostPathStyle() == PathStyle::Posix ? "a\\\\nb\\\\x1b" : "a\\nb\\x1b"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ElideRow {
  const char* name;
  std::string in;
  std::size_t columns;
  std::string out;
};
class elide : public ::testing::TestWithParam<ElideRow> {};
TEST_P(elide, cuts_the_middle_to_the_width) {
  const std::string out = ElideMiddle(GetParam().in, GetParam().columns);
  EXPECT_EQ(out, GetParam().out);
  // At most, not exactly: in the wide row the start has 3 columns, a second wide character would
  // need 4, and the result is 12 columns out of 13.
  EXPECT_LE(DisplayWidth(out), GetParam().columns);
}
// The dots come off the width first and the end gets the larger share of the rest: 16 - 3 = 13
// splits into 4 for "/hom" and 9 for "photo.bmp".
INSTANTIATE_TEST_SUITE_P(
    , elide,
    ::testing::Values(ElideRow{"fits", "/a/b.bmp", 8, "/a/b.bmp"},
                      ElideRow{"one_too_long", "/ab/b.bmp", 8, "/....bmp"},
                      ElideRow{"end_gets_two_thirds", "/home/user/pictures/photo.bmp", 16, "/hom...photo.bmp"},
                      // Wide characters take two columns and are never split.
                      ElideRow{"wide_characters", "写真写真写真/猫.bmp", 13, "写.../猫.bmp"},
                      ElideRow{"no_room_but_the_dots", "abcdef", 2, ".."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(display_width, counts_wide_as_two_and_combining_as_none) {
  EXPECT_EQ(DisplayWidth("abc"), 3u);
  EXPECT_EQ(DisplayWidth("写真"), 4u);
  EXPECT_EQ(DisplayWidth("e\xcc\x81"), 1u);  // e + combining acute
}

struct LineRow {
  const char* name;
  std::string path;
  const char* stage;
  int percent;
  std::size_t columns;
  std::string line;
};
class progress_line : public ::testing::TestWithParam<LineRow> {};
TEST_P(progress_line, stays_one_column_short_of_the_terminal) {
  const LineRow& row = GetParam();
  // The index counts from zero, so 1 of 12 prints as [2/12].
  const std::string line = ProgressLine(1, 12, row.path, row.stage, row.percent, row.columns);
  EXPECT_EQ(line, row.line);
  EXPECT_LT(DisplayWidth(line), row.columns);
}
// At 33 columns the line may take 32: 7 for the counter and its space, 6 for "  100%", which
// leaves 19 for the name with its dots. At 16 columns only 4 would be left for the name, and the
// line is cut at 15 instead, losing the percentage.
INSTANTIATE_TEST_SUITE_P(
    , progress_line,
    ::testing::Values(LineRow{"fits", "a.bmp", "", 40, 80, "[2/12] a.bmp  40%"},
                      LineRow{"writing", "a.bmp", "writing", 7, 80, "[2/12] a.bmp  writing 7%"},
                      LineRow{"long_path_elided", "/home/user/pictures/summer/photo.bmp", "", 100, 33,
                              "[2/12] /home...r/photo.bmp  100%"},
                      LineRow{"control_characters_escaped_before_measuring", "a\nb.bmp", "", 5, 80,
                              "[2/12] a\\nb.bmp  5%"},
                      LineRow{"too_narrow_for_a_name", "/home/user/photo.bmp", "", 5, 16, "[2/12] /home/us"}),
    [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// In a pipelined batch the next file starts (on the worker thread) while the last one's
// line is still on the terminal; a message then must still take that line off first.
TEST(progress_redraw, a_message_clears_the_line_of_a_file_before_the_one_started_last) {
  std::FILE* caught = std::tmpfile();
  ASSERT_NE(caught, nullptr);
  // Empties what stderr may still buffer, so that earlier output does not land in the capture.
  std::fflush(stderr);
  const int saved = ::dup(2);
  ::dup2(::fileno(caught), 2);
  {
    // The width is fixed at 80 so the result does not depend on the terminal. The block ends this
    // object's life while descriptor 2 still points at the file, so its destructor's output would
    // be caught too.
    Progress progress(Stream::Err, true, 3, [] { return std::size_t{80}; });
    progress.Start(0, "a.bmp");
    progress.Height(10);
    // Rows count from zero, so row 9 of 10 is the last and shows 100%.
    progress.Row(9);
    // Draws nothing yet: the expected bytes go straight from the 100% line to the sequence that
    // clears it.
    progress.Start(1, "b.bmp");
    progress.ClearFor([] { Write(Stream::Err, "tramelka-cli: b.bmp: stream read error.\n"); });
  }
  // Must come before descriptor 2 is restored, or buffered text would go to the real standard
  // error.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::string out(4096, '\0');
  // The duplicated descriptor shares its file offset with this stream, so reading has to start
  // over from the beginning.
  std::rewind(caught);
  out.resize(std::fread(out.data(), 1, out.size(), caught));
  std::fclose(caught);
  EXPECT_EQ(out, "\r\033[K[1/3] a.bmp  100%\r\033[Ktramelka-cli: b.bmp: stream read error.\n");
}
#endif

}  // namespace
}  // namespace tramelka::cli
