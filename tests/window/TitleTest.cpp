// The part of the program file's path the application title is made of, and the title
// made of it.

#include <gtest/gtest.h>

#include "window/ApplicationTitle.h"

namespace tramelka {
namespace {

struct TitleRow {
  const char* name;
  std::string programFile;
  std::string title;
  CodePage cp = CodePage::SingleByte;
  PathStyle style = PathStyle::Posix;
};
class title_name : public ::testing::TestWithParam<TitleRow> {};

TEST_P(title_name, is_the_file_name_cut_at_its_first_dot) {
  EXPECT_EQ(TitleName(GetParam().programFile, GetParam().cp, GetParam().style), GetParam().title);
}

INSTANTIATE_TEST_SUITE_P(
    , title_name,
    ::testing::Values(
        TitleRow{"cut_at_the_first_dot", "/opt/tools/PIXEL.TOOL.EXE", "PIXEL"},
        TitleRow{"dot_in_a_folder_name", "/opt/v1.2/GridMark", "GridMark"},
        TitleRow{"no_folder", "MARK", "MARK"},
        TitleRow{"name_that_starts_with_a_dot", "/home/a/.hidden", ""},
        TitleRow{"windows_folder", "C:\\TOOLS\\PIXEL.TOOL.EXE", "PIXEL", CodePage::SingleByte, PathStyle::Windows},
        TitleRow{"windows_drive_relative", "D:PIXEL.EXE", "PIXEL", CodePage::SingleByte, PathStyle::Windows},
        // 表 is 0x95 0x5C in Shift-JIS: its second byte is no folder's end...
        TitleRow{"shift_jis_name_ending_in_5c", "C:\\TOOLS\\\x95\x5C.EXE", "\x95\x5C", CodePage::ShiftJis,
                 PathStyle::Windows},
        // ...where in a single-byte code page the same byte is one.
        TitleRow{"single_byte_5c_ends_a_folder", "C:\\TOOLS\\\x95\x5C.EXE", "", CodePage::SingleByte,
                 PathStyle::Windows}),
    [](const auto& info) { return std::string(info.param.name); });

struct TitleCaseRow {
  const char* name;
  std::string nameText;  // UTF-8
  std::string title;
};
class title_from_name : public ::testing::TestWithParam<TitleCaseRow> {};

// The shell's lower case stands out in brackets, so a row shows where the first
// character ends.
TEST_P(title_from_name, keeps_the_first_character_and_lowers_the_rest) {
  EXPECT_EQ(TitleFromName(GetParam().nameText, [](std::string_view rest) { return "[" + std::string(rest) + "]"; }),
            GetParam().title);
}

INSTANTIATE_TEST_SUITE_P(
    , title_from_name,
    ::testing::Values(TitleCaseRow{"ascii", "PIXEL", "P[IXEL]"},
                      TitleCaseRow{"one_letter", "P", "P[]"},
                      TitleCaseRow{"empty_stays_empty", "", ""},
                      TitleCaseRow{"two_byte_first_character", "ÉCOLE", "É[COLE]"},
                      TitleCaseRow{"three_byte_first_character", "グリ", "グ[リ]"},
                      // Outside the Basic Multilingual Plane: one character, four bytes.
                      TitleCaseRow{"four_byte_first_character", "𝒜BC", "𝒜[BC]"},
                      TitleCaseRow{"first_character_cut_short_stays_whole", "\xE3\x82", "\xE3\x82[]"},
                      TitleCaseRow{"stray_byte_stands_alone", "\x89" "AB", "\x89[AB]"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tramelka
