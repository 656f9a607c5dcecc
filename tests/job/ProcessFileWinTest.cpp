// The per-file job under Windows' own file rules (built for Windows only; run under wine
// by scripts/test): sharing, the read-only attribute, names that differ only in case, and
// folder names in UTF-8.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "job/ProcessFile.h"
#include "job/RestoreFile.h"
#include "core/Exceptions.h"
#include "files/FileSystem.h"
#include "files/SafeReplace.h"
#include "support/BmpBuilder.h"
#include "support/Raises.h"
#include "support/Scratch.h"

// After our headers: its RGB and Get?Value macros would rewrite the declarations of ours.
#include <windows.h>

namespace tramelka {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ReadAll;
using test::WriteAll;

using test::Utf8;

bool IsReadOnly(const fs::path& p) {
  const DWORD a = ::GetFileAttributesW(p.wstring().c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) != 0;
}

void SetReadOnly(const fs::path& p) {
  ASSERT_TRUE(::SetFileAttributesW(p.wstring().c_str(), FILE_ATTRIBUTE_READONLY));
}

const Bytes kOld{'o', 'l', 'd'};

Bytes Picture() { return test::BmpBuilder{.width = 9, .height = 10, .bpp = 24}.bytes(); }

class WinJob : public test::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    path_ = dir_ / "photo.bmp";
    backup_ = dir_ / "photo.bak";
  }
  void TearDown() override {
    // A read-only file would keep its folder from being removed.
    for (const auto& e : fs::directory_iterator(dir_))
      ::SetFileAttributesW(e.path().wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
    ScratchTest::TearDown();
  }

  // Names in the folder besides the path and its backup: a partial file left behind shows
  // up here.
  std::vector<std::string> Strays() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const fs::path n = e.path().filename();
      if (n != path_.filename() && n != backup_.filename()) out.push_back(Utf8(n));
    }
    return out;
  }

  fs::path path_, backup_;
};

// The job under the file rules Windows has and Linux has not.
using windows = WinJob;

// Another program has the source open: the job is refused at the load unless that
// program shares the file for reading and does not write to it.
struct Holder {
  const char* name;
  DWORD access;
  DWORD share;
};
class source_held_open : public WinJob, public ::testing::WithParamInterface<Holder> {};

TEST_P(source_held_open, is_refused_at_the_load_and_left_as_it_was) {
  const Bytes original = Picture();
  WriteAll(path_, original);
  WriteAll(backup_, kOld);
  const HANDLE held = ::CreateFileW(path_.wstring().c_str(), GetParam().access, GetParam().share, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(test::Raises<EFOpenError>([&] { ProcessFile(Utf8(path_), {}, {}); },
                                        FormatPath(msg::kFOpenError, Utf8(path_))));
  ::CloseHandle(held);
  EXPECT_EQ(ReadAll(path_), original);
  EXPECT_EQ(ReadAll(backup_), kOld);
  EXPECT_EQ(Strays(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    , source_held_open,
    ::testing::Values(Holder{"writer_sharing_read_and_write", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE},
                      Holder{"writer_sharing_everything", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
                      Holder{"reader_sharing_nothing", GENERIC_READ, 0},
                      Holder{"reader_sharing_only_writes", GENERIC_READ, FILE_SHARE_WRITE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(windows, a_read_only_older_backup_is_still_replaced) {
  const Bytes original = Picture();
  WriteAll(path_, original);
  WriteAll(backup_, kOld);
  SetReadOnly(backup_);
  ProcessFile(Utf8(path_), {}, {});
  EXPECT_EQ(ReadAll(backup_), original);
  EXPECT_NE(ReadAll(path_), original);
  EXPECT_FALSE(IsReadOnly(path_));
  EXPECT_EQ(Strays(), std::vector<std::string>{});
}

// The read-only attribute is Windows' missing write bit: kept by the marked image and by
// the backup, as the permission bits are on Linux, and marking the file again still works.
TEST_F(windows, a_read_only_original_is_marked_and_both_files_stay_read_only) {
  const Bytes original = Picture();
  WriteAll(path_, original);
  SetReadOnly(path_);
  ProcessFile(Utf8(path_), {}, {});
  const auto once = ReadAll(path_);
  EXPECT_EQ(ReadAll(backup_), original);
  ASSERT_TRUE(once.has_value());
  EXPECT_NE(once, original);
  EXPECT_TRUE(IsReadOnly(path_));
  EXPECT_TRUE(IsReadOnly(backup_));

  ProcessFile(Utf8(path_), {}, {});
  EXPECT_EQ(ReadAll(backup_), once);
  EXPECT_NE(ReadAll(path_), once);
  EXPECT_TRUE(IsReadOnly(path_));
  EXPECT_EQ(Strays(), std::vector<std::string>{});
}

// Windows names compare without regard to case: "photo.BAK" is its own backup name.
TEST_F(windows, a_source_whose_backup_name_differs_only_in_case_is_refused_untouched) {
  const fs::path upper = dir_ / "photo.BAK";
  const Bytes original = Picture();
  WriteAll(upper, original);
  EXPECT_TRUE(test::Raises<EBackupError>([&] { ProcessFile(Utf8(upper), {}, {}); },
                                         FormatPath(msg::kBackupIsSource, Utf8(upper))));
  EXPECT_EQ(ReadAll(upper), original);
  EXPECT_EQ(Strays(), std::vector<std::string>{"photo.BAK"}) << "nothing but the source itself";
}

// 表 is 0x95 0x5C in Shift-JIS, the second byte a backslash: as a folder and a file name
// it must work whatever the ANSI code page, and with either separator.
TEST_F(windows, a_folder_and_file_named_with_a_character_whose_shift_jis_ends_in_5c_work) {
  const fs::path folder = dir_ / u8"表";
  fs::create_directory(folder);
  const Bytes original = Picture();
  for (const bool forwardSlashes : {false, true}) {
    SCOPED_TRACE(forwardSlashes ? "forward slashes" : "backslashes");
    WriteAll(folder / u8"表.bmp", original);
    fs::remove(folder / u8"表.bak");
    const fs::path file = folder / u8"表.bmp";
    ProcessFile(forwardSlashes ? Utf8(file.generic_u8string()) : Utf8(file), {}, {});
    EXPECT_EQ(ReadAll(folder / u8"表.bak"), original);
    EXPECT_NE(ReadAll(folder / u8"表.bmp"), original);
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(Utf8(e.path().filename()));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{Utf8(u8"表.bak"), Utf8(u8"表.bmp")}));
}

// "D:photo.bmp" is photo.bmp in drive D's current folder: the job's folder is "D:", not
// "D" (a folder of that name) nor the drive's root. A backup name that is a second link
// of the file shows it, since telling that from the file's own name lists the folder.
TEST_F(windows, a_drive_relative_path_works_in_the_drives_current_folder) {
  const Bytes original = Picture();
  WriteAll(path_, original);
  fs::create_hard_link(path_, backup_);
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  const std::string drive = Utf8(dir_.root_name());  // "C:"
  ASSERT_EQ(drive.size(), 2u);
  try {
    ProcessFile(drive + "photo.bmp", {}, {});
  } catch (const Exception& e) {
    ADD_FAILURE() << e.Message();
  }
  fs::current_path(before);
  EXPECT_EQ(ReadAll(backup_), original);
  EXPECT_NE(ReadAll(path_), original);
  EXPECT_EQ(fs::hard_link_count(path_), 1u);
  EXPECT_EQ(Strays(), std::vector<std::string>{});
}

// Pictures in a folder nested past the 260-character path limit, named as a user may
// name them: absolute, relative to the current folder, or with forward slashes, "." and
// "..". Each is marked with its backup beside it, marked again over that backup, and
// refused where the short path would be (the restore as everywhere on Windows), the
// message naming the path as it was given.
enum class Form { Absolute, Relative, SlashesAndDots };
struct LongName {
  const char* name;
  Form form;
};
class long_path : public WinJob, public ::testing::WithParamInterface<LongName> {
 protected:
  void SetUp() override {
    WinJob::SetUp();
    before_ = fs::current_path();
    folder_ = dir_;
    for (int i = 0; folder_.native().size() < 300; ++i) {
      folder_ /= std::wstring(40, static_cast<wchar_t>(L'k' + i));
      ASSERT_TRUE(::CreateDirectoryW(Extended(folder_).c_str(), nullptr)) << ::GetLastError();
    }
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(before_);
    WinJob::TearDown();
  }

  static std::wstring Extended(const fs::path& p) { return L"\\\\?\\" + p.wstring(); }
  std::optional<Bytes> Read(const char* name) const { return ReadAll(Extended(folder_ / name)); }
  void Write(const char* name, const Bytes& b) const { WriteAll(Extended(folder_ / name), b); }
  // The folder's names, listed by Windows itself (std::filesystem takes no "\\?\" folder).
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW((Extended(folder_) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return {"<not listed>"};
    do {
      const std::wstring n = found.cFileName;
      if (n != L"." && n != L"..") out.push_back(Utf8(fs::path(n)));
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    std::sort(out.begin(), out.end());
    return out;
  }
  // The file's path as this row's user gives it.
  std::string Given(const char* name) const {
    switch (GetParam().form) {
      case Form::Absolute:
        return Utf8(folder_ / name);
      case Form::Relative:
        return Utf8(folder_.lexically_relative(dir_) / name);
      case Form::SlashesAndDots:
        return Utf8((folder_ / "." / "x" / ".." / name).generic_u8string());
    }
    return {};
  }

  fs::path before_, folder_;
};

TEST_P(long_path, marks_keeps_the_backup_and_names_refusals_as_given) {
  const Bytes original = Picture();
  Write("photo.bmp", original);
  ASSERT_GT(folder_.native().size(), 260u);
  ProcessFile(Given("photo.bmp"), {}, {});
  const std::optional<Bytes> once = Read("photo.bmp");
  EXPECT_EQ(Read("photo.bak"), original);
  ASSERT_TRUE(once.has_value());
  EXPECT_NE(once, original);

  ProcessFile(Given("photo.bmp"), {}, {});
  EXPECT_EQ(Read("photo.bak"), once) << "the older backup replaced";
  EXPECT_NE(Read("photo.bmp"), once);
  EXPECT_EQ(Names(), (std::vector<std::string>{"photo.bak", "photo.bmp"}));

  EXPECT_TRUE(test::Raises<EFOpenError>([&] { ProcessFile(Given("missing.bmp"), {}, {}); },
                                        FormatPath(msg::kFOpenError, Given("missing.bmp"))));
  EXPECT_TRUE(test::Raises<EBackupError>([&] { ProcessFile(Given("photo.bak"), {}, {}); },
                                         FormatPath(msg::kBackupIsSource, Given("photo.bak"))));
  // The restore, without an exchange of names here: through a second name of ours, which
  // is gone again at the end.
  const std::optional<Bytes> twice = Read("photo.bmp");
  RestoreFile(Given("photo.bmp"));
  EXPECT_EQ(Read("photo.bmp"), once);
  EXPECT_EQ(Read("photo.bak"), twice);
  EXPECT_EQ(Names(), (std::vector<std::string>{"photo.bak", "photo.bmp"}));
  EXPECT_TRUE(test::Raises<EFOpenError>([&] { RestoreFile(Given("missing.bmp")); },
                                        FormatPath(msg::kFileMissing, Given("missing.bmp"))));
}
INSTANTIATE_TEST_SUITE_P(, long_path,
                         ::testing::Values(LongName{"absolute", Form::Absolute}, LongName{"relative", Form::Relative},
                                           LongName{"with_slashes_and_dots", Form::SlashesAndDots}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file prepared ahead of its turn (the pipelined batch) has a named partial file, made
// outside the folder's lock and held open: another run's clean-up under the lock, which
// removes a killed run's partial files, leaves it, and another run on the same file makes
// none of its own and changes nothing. Once no run holds it (a kill), the next run clears
// it.
TEST_F(windows, a_partial_file_made_ahead_is_left_by_other_runs_until_its_run_is_gone) {
  WriteAll(path_, Picture());
  const std::string path = Utf8(path_);
  const std::vector<std::string> partial{"photo.bmp.tramelka-partial"};
  auto ahead = PrepareFile(path, Turn::Ahead, FlushPartial::Later, {}, {});
  ASSERT_TRUE(ahead) << "not prepared ahead";
  ASSERT_EQ(Strays(), partial);

  RepairKilledReplaceLocked(FileSystem::Default(), ReplaceTarget{path, path, Utf8(backup_)});
  EXPECT_EQ(Strays(), partial) << "another run's clean-up removed a live run's partial file";
  EXPECT_FALSE(PrepareFile(path, Turn::Ahead, FlushPartial::Later, {}, {})) << "two partial files under one name";
  EXPECT_TRUE(test::Raises<ESourceChanged>([&] { ProcessFile(path, {}, {}); },
                                           FormatPath(msg::kSourceChanged, path)));
  EXPECT_EQ(ReadAll(path_), Picture()) << "another run changed the file";
  EXPECT_FALSE(fs::exists(backup_));
  EXPECT_EQ(Strays(), partial);

  ahead->Finish();
  ahead.reset();
  const std::optional<Bytes> marked = ReadAll(path_);
  EXPECT_NE(marked, Picture());
  EXPECT_EQ(ReadAll(backup_), Picture());
  EXPECT_TRUE(Strays().empty());

  // What a killed run leaves: the name with no run holding the file.
  WriteAll(dir_ / partial.front(), kOld);
  EXPECT_FALSE(PrepareFile(path, Turn::Ahead, FlushPartial::Later, {}, {})) << "a killed run's file is cleared in its turn";
  EXPECT_EQ(ReadAll(dir_ / partial.front()), kOld);
  ProcessFile(path, {}, {});
  EXPECT_EQ(ReadAll(backup_), marked);
  EXPECT_TRUE(Strays().empty());
}

}  // namespace
}  // namespace tramelka
