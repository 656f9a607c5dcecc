/*
 * Checks BackupName against a table of paths, comparing the whole returned string, so folder, kept
 * name part and new extension must all match byte for byte.
 */
#include <gtest/gtest.h>

#include "grid/BackupName.h"

namespace tramelka {
namespace {

struct NameRow {
  // Becomes the test's name suffix, so it must be unique in the table and hold only ASCII letters,
  // digits and underscores, as GoogleTest requires.
  const char* name;
  std::string path;
  std::string backup;
  // Last and defaulted, so only rows spelled in Shift-JIS bytes need to give it.
  CodePage cp = CodePage::Utf8;
};
class BackupNameTable : public ::testing::TestWithParam<NameRow> {};

TEST_P(BackupNameTable, ReplacesOnlyTheLastExtensionOfTheFileName) {
  EXPECT_EQ(BackupName(GetParam().path, GetParam().cp), GetParam().backup);
}

// A leading dot counts as an extension: /a/.bmp gives /a/.bak. A path already ending in .bak comes
// back unchanged, so the result can equal the input.
INSTANTIATE_TEST_SUITE_P(
    Paths, BackupNameTable,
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
        NameRow{"sjis_folder_ending_in_5c", "/\x95\x5C/photo", "/\x95\x5C/photo.bak", CodePage::ShiftJis}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tramelka
