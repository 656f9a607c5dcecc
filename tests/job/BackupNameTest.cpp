/*
 * Checks how a backup's path is built from a picture's path: what follows the last dot of the
 * final name gives way to "bak", a name without a dot gets ".bak" added, and the folder part stays
 * as it was. Table rows feed one parameterized body that compares strings, so the paths need not
 * exist. Two inputs steer the result: the code page tells whether a 0x5C byte stands alone or ends
 * a two-byte character, and the path style tells which characters end a folder name.
 */
#include <gtest/gtest.h>

#include "job/BackupName.h"

namespace tramelka {
namespace {

// Rows are filled by position, so one that needs Windows rules must spell out its code page too.
// The name becomes part of the test's name: letters, digits and underscores, unique in the table.
struct NameRow {
  const char* name;
  std::string path;
  std::string backup;
  CodePage cp = CodePage::Utf8;
  PathStyle style = PathStyle::Posix;
};
class backup_name : public ::testing::TestWithParam<NameRow> {};

// The style is passed in, not taken from the host, so the Windows rows run on every system.
TEST_P(backup_name, replaces_only_the_last_extension_of_the_file_name) {
  EXPECT_EQ(BackupName(GetParam().path, GetParam().cp, GetParam().style), GetParam().backup);
}

// The colon shows the style at work: "photo.v1:x" becomes "photo.bak" under Posix, but under
// Windows the final name is just "x", without a dot, so ".bak" is added. In new rows, a hex escape
// swallows any hex digits that follow it.
INSTANTIATE_TEST_SUITE_P(
    , backup_name,
    ::testing::Values(
        NameRow{"plain", "/home/a/photo.bmp", "/home/a/photo.bak"},
        NameRow{"two_extensions", "/home/a/photo.b.BMP", "/home/a/photo.b.bak"},
        NameRow{"no_extension", "/home/a/photo", "/home/a/photo.bak"},
        NameRow{"empty_extension", "/home/a/photo.", "/home/a/photo.bak"},
        NameRow{"dot_only_in_folder", "/old.maps/photo", "/old.maps/photo.bak"},
        NameRow{"relative", "photo.bmp", "photo.bak"},
        NameRow{"hidden_file", "/a/.bmp", "/a/.bak"},
        NameRow{"already_bak", "/a/photo.bak", "/a/photo.bak"},
        NameRow{"colon_is_a_name_character", "/a/photo.v1:x", "/a/photo.bak"},
        NameRow{"backslash_is_a_name_character", "/a/b\\c", "/a/b\\c.bak"},
        NameRow{"utf8_name", "/写真/猫.bmp", "/写真/猫.bak"},
        // 表 is 0x95 0x5C in Shift-JIS: its second byte looks like a backslash.
        NameRow{"sjis_extension_ending_in_5c", "/a/photo.\x95\x5C", "/a/photo.bak", CodePage::ShiftJis},
        NameRow{"sjis_folder_ending_in_5c", "/\x95\x5C/photo", "/\x95\x5C/photo.bak", CodePage::ShiftJis},
        // Windows: '\', '/' and a drive's ':' end a folder name.
        NameRow{"win_plain", "C:\\a\\photo.bmp", "C:\\a\\photo.bak", CodePage::Utf8, PathStyle::Windows},
        NameRow{"win_dot_only_in_folder", "C:\\old.maps\\photo", "C:\\old.maps\\photo.bak", CodePage::Utf8, PathStyle::Windows},
        NameRow{"win_forward_slashes", "C:/old.maps/photo", "C:/old.maps/photo.bak", CodePage::Utf8, PathStyle::Windows},
        NameRow{"win_drive_relative", "D:photo", "D:photo.bak", CodePage::Utf8, PathStyle::Windows},
        NameRow{"win_drive_relative_with_dot_in_folder", "D:old.maps\\photo", "D:old.maps\\photo.bak", CodePage::Utf8, PathStyle::Windows},
        NameRow{"win_colon_ends_the_name", "C:\\a\\photo.v1:x", "C:\\a\\photo.v1:x.bak", CodePage::Utf8, PathStyle::Windows},
        NameRow{"win_unc", "\\\\server\\share.d\\photo", "\\\\server\\share.d\\photo.bak", CodePage::Utf8, PathStyle::Windows},
        NameRow{"win_utf8_folder", "C:\\\xE8\xA1\xA8\\photo.bmp", "C:\\\xE8\xA1\xA8\\photo.bak", CodePage::Utf8, PathStyle::Windows},
        // 表 in Shift-JIS: its 0x5C is no backslash, so the extension and the folder stay whole...
        NameRow{"win_sjis_extension_ending_in_5c", "C:\\a\\photo.\x95\x5C", "C:\\a\\photo.bak", CodePage::ShiftJis, PathStyle::Windows},
        NameRow{"win_sjis_folder_ending_in_5c", "C:\\a.b\\\x95\x5C\\photo", "C:\\a.b\\\x95\x5C\\photo.bak", CodePage::ShiftJis, PathStyle::Windows},
        NameRow{"win_sjis_name_ending_in_5c", "C:\\a.b\\\x95\x5C", "C:\\a.b\\\x95\x5C.bak", CodePage::ShiftJis, PathStyle::Windows},
        // ...where in a single-byte code page the same byte is a backslash.
        NameRow{"win_single_byte_5c_is_a_separator", "C:\\a\\photo.\x95\x5C", "C:\\a\\photo.\x95\x5C.bak", CodePage::SingleByte, PathStyle::Windows}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tramelka
