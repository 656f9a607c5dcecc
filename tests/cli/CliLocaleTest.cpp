// The locale's character set plays no part in where a path splits: the kernel takes every
// '/' byte for a separator, so the job names the backup, the folder it locks and flushes
// and its own files there, under every locale. A UTF-8 character whose last byte is a
// Shift-JIS lead byte (0x99 of 写) before a '/' once made the job take that '/' for the
// second byte of a character, and delete an unrelated file one folder up.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "job/BackupName.h"
#include "support/BmpBuilder.h"
#include "support/RunProgram.h"
#include "support/Scratch.h"

namespace tramelka {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the life of the object.
class EnvSetting {
 public:
  EnvSetting(const char* name, const std::string& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvSetting() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct LocaleRow {
  const char* name;
  const char* locale;   // made with localedef into the scratch folder; "C" needs none
  const char* charmap;
  std::string folder;   // the picture's folder, holding a full stop and a character
};
void PrintTo(const LocaleRow& row, std::ostream* os) { *os << row.name; }

class locale_paths : public test::ScratchTest, public ::testing::WithParamInterface<LocaleRow> {};

TEST_P(locale_paths, split_at_every_slash_byte_in_both_front_ends) {
  const LocaleRow& row = GetParam();
  const fs::path locales = dir_ / "locales";
  fs::create_directories(locales);
  fs::create_directories(dir_ / "io");
  if (std::string(row.locale) != "C") {
    const std::string make = std::string("localedef --no-warnings=ascii -f ") + row.charmap + " -i ja_JP '" +
                             (locales / row.locale).string() + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "localedef cannot make " << row.locale << " here";
  }
  const EnvSetting path(("LOCPATH"), locales.string());
  const EnvSetting all("LC_ALL", row.locale);

  const fs::path x = dir_ / "x", folder = x / row.folder;
  fs::create_directories(folder);
  const test::Bytes picture = test::BmpBuilder{.width = 9, .height = 9, .bpp = 24}.bytes();
  const test::Bytes unrelated{'k', 'e', 'e', 'p'};
  for (const std::string name : {"tile", "写.bmp"}) test::WriteAll(folder / name, picture);
  test::WriteAll(x / "a.bak", unrelated);

  // The window hands the job the same bytes, in a process under the same locale.
  const std::string tile = (folder / "tile").string();
  ASSERT_NE(std::setlocale(LC_ALL, ""), nullptr);
  EXPECT_EQ(BackupName(tile), tile + ".bak");
  EXPECT_EQ(BackupName((folder / "写.bmp").string()), (folder / "写.bak").string());
  std::setlocale(LC_ALL, "C");

  const test::ProgramResult r =
      test::RunProgram({TRAMELKA_CLI_PATH, "-q", tile, (folder / "写.bmp").string()}, dir_ / "io");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::ReadAll(x / "a.bak"), unrelated) << "a file one folder up was touched";
  EXPECT_EQ(test::ReadAll(folder / "tile.bak"), picture);
  EXPECT_EQ(test::ReadAll(folder / "写.bak"), picture);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"tile", "tile.bak", "写.bak", "写.bmp"}));
}

// 写 in UTF-8 is E5 86 99; 表 in Shift-JIS is 95 5C.
INSTANTIATE_TEST_SUITE_P(, locale_paths,
                         ::testing::Values(LocaleRow{"c_utf8_name", "C", "", "a.\xe5\x86\x99"},
                                           LocaleRow{"c_shift_jis_name", "C", "", "a.\x95\x5c"},
                                           LocaleRow{"utf8_locale_utf8_name", "ja_JP.UTF-8", "UTF-8", "a.\xe5\x86\x99"},
                                           LocaleRow{"utf8_locale_shift_jis_name", "ja_JP.UTF-8", "UTF-8", "a.\x95\x5c"},
                                           LocaleRow{"sjis_locale_utf8_name", "ja_JP.SJIS", "SHIFT_JIS", "a.\xe5\x86\x99"},
                                           LocaleRow{"sjis_locale_shift_jis_name", "ja_JP.SJIS", "SHIFT_JIS", "a.\x95\x5c"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tramelka
