/*
 * Checks how paths are split when a byte that looks like a backslash may be half of a Shift-JIS
 * character, and when Windows and POSIX differ on what separates folders. The cases build up from
 * telling trail bytes apart, through finding the last separator, to cutting a path down to its
 * folder and joining a name back on. Code page and path style are passed in explicitly, so both
 * styles are checked on whichever system runs the tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "files/CodePage.h"

namespace tramelka {
namespace {

TEST(code_page, a_trail_byte_is_the_one_after_an_odd_run_of_lead_bytes) {
  // 0x95 0x5C: 0x5C is the second byte of a character.
  EXPECT_TRUE(IsTrailByte("\x95\x5C", 1, CodePage::ShiftJis));
  // 0x95 0x95 0x5C: the run of lead bytes is even, so 0x5C stands alone.
  EXPECT_FALSE(IsTrailByte("\x95\x95\x5C", 2, CodePage::ShiftJis));
  // Pairs up from the left as 95 95 and 95 5C.
  EXPECT_TRUE(IsTrailByte("\x95\x95\x95\x5C", 3, CodePage::ShiftJis));
  EXPECT_FALSE(IsTrailByte("\x95\x5C", 1, CodePage::Utf8));
}

TEST(code_page, the_last_separator_follows_the_path_style) {
  EXPECT_EQ(LastPathSeparator("C:\\a/b\\c", CodePage::Utf8, PathStyle::Windows), 6u);
  EXPECT_EQ(LastPathSeparator("D:photo", CodePage::Utf8, PathStyle::Windows), 1u);
  // The byte at 4 is 0x5C as well, but it completes the character begun at 3, so the answer is the
  // backslash at 2.
  EXPECT_EQ(LastPathSeparator("C:\\\x95\x5C", CodePage::ShiftJis, PathStyle::Windows), 2u);
  // Here the backslash at 4 and the colon at 6 are ordinary name characters.
  EXPECT_EQ(LastPathSeparator("/a/b\\c:d", CodePage::Utf8, PathStyle::Posix), 2u);
}

// The folder the job locks and lists, and where a short partial name goes.
struct FolderRow {
  const char* name;
  std::string path;
  std::string folder;
  std::string partial;  // InFolder(folder, "p")
  PathStyle style = PathStyle::Posix;
};
class directory_of : public ::testing::TestWithParam<FolderRow> {};

TEST_P(directory_of, keeps_the_delimiter_of_a_root_or_a_drive) {
  const FolderRow& row = GetParam();
  const std::string folder = DirectoryOf(row.path, CodePage::Utf8, row.style);
  EXPECT_EQ(folder, row.folder);
  // A slash is added under both styles unless the folder already ends in its delimiter. "D:" must
  // give "D:p", since "D:/p" would name the drive's root instead of its current folder.
  EXPECT_EQ(InFolder(folder, "p", row.style), row.partial);
}

INSTANTIATE_TEST_SUITE_P(
    , directory_of,
    ::testing::Values(FolderRow{"posix_folder", "/a/b.bmp", "/a", "/a/p"},
                      FolderRow{"posix_root", "/b.bmp", "/", "/p"},
                      FolderRow{"posix_bare_name", "b.bmp", ".", "./p"},
                      FolderRow{"posix_colon_is_a_name_character", "a:/b.bmp", "a:", "a:/p"},
                      FolderRow{"win_folder", "C:\\a\\b.bmp", "C:\\a", "C:\\a/p", PathStyle::Windows},
                      FolderRow{"win_drive_root", "C:\\b.bmp", "C:\\", "C:\\p", PathStyle::Windows},
                      FolderRow{"win_drive_root_forward_slash", "C:/b.bmp", "C:/", "C:/p", PathStyle::Windows},
                      FolderRow{"win_drive_current_folder", "D:b.bmp", "D:", "D:p", PathStyle::Windows},
                      FolderRow{"win_root_of_current_drive", "\\b.bmp", "\\", "\\p", PathStyle::Windows},
                      FolderRow{"win_unc", "\\\\srv\\share\\b.bmp", "\\\\srv\\share", "\\\\srv\\share/p", PathStyle::Windows},
                      FolderRow{"win_bare_name", "b.bmp", ".", "./p", PathStyle::Windows}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tramelka
