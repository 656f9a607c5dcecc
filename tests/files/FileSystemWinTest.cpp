// The file calls on Windows (built for Windows only; run under wine by scripts/test).

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "files/FileSystem.h"
#include "files/win/WidePath.h"
#include "support/Scratch.h"

// Last, as in the other Windows tests, so that its macros reach none of our headers.
#include <windows.h>

namespace tramelka {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ReadAll;
using test::WriteAll;

using test::Utf8;

void SetReadOnly(const fs::path& p) {
  ASSERT_TRUE(::SetFileAttributesW(p.wstring().c_str(), FILE_ATTRIBUTE_READONLY));
}

// A path in the "\\?\" form, which the test's own file calls use so that they work
// whatever Windows allows plain paths.
fs::path Extended(const fs::path& p) { return L"\\\\?\\" + p.wstring(); }

// A folder nested in `dir` until its path reaches `length` characters.
fs::path LongFolderIn(const fs::path& dir, std::size_t length) {
  fs::path p = dir;
  for (int i = 0; p.native().size() < length; ++i) {
    p /= std::wstring(40, static_cast<wchar_t>(L'a' + i % 26));
    EXPECT_TRUE(::CreateDirectoryW(Extended(p).c_str(), nullptr)) << ::GetLastError();
  }
  return p;
}

// Where the file calls are made: the scratch folder itself, a folder nested past the
// path limit, and that folder named relative to the current folder.
enum class Where { Short, Long, LongRelative };
struct Folder {
  const char* name;
  Where where;
};
class Folders : public test::ScratchTest {
 protected:
  void Use(Where where) {
    if (where == Where::Short) {
      folder_ = dir_;
      named_ = Utf8(dir_);
      return;
    }
    folder_ = LongFolderIn(dir_, 300);
    ASSERT_GE(folder_.native().size(), 300u);
    if (where == Where::Long) {
      named_ = Utf8(folder_);
    } else {
      fs::current_path(dir_);
      named_ = Utf8(folder_.lexically_relative(dir_));
    }
  }
  void SetUp() override {
    ScratchTest::SetUp();
    before_ = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(before_);
    ScratchTest::TearDown();
  }

  // The calls the job is built on, answering as their POSIX namesakes do.
  void CallsAnswerAsOnPosix();

  // A file in the folder as the calls are given it, and as the test reaches it.
  std::string Named(const char* file) const { return named_ + "\\" + file; }
  fs::path Real(const char* file) const { return Extended(folder_ / file); }

  fs::path before_, folder_;
  std::string named_;
};

void Folders::CallsAnswerAsOnPosix() {
  FileSystem& fsys = FileSystem::Default();
  const std::string a = Named("a"), b = Named("b"), c = Named("c");
  WriteAll(Real("a"), {'a'});
  WriteAll(Real("b"), {'b'});

  errno = 0;
  EXPECT_EQ(fsys.OpenRead(Named("missing")), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(fsys.CreateExclusive(a, 0666), -1) << "CREATE_NEW never opens a file that is there";
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadAll(Real("a")), Bytes{'a'});

  errno = 0;
  EXPECT_EQ(fsys.RenameNoReplace(a, b), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadAll(Real("a")), Bytes{'a'});
  EXPECT_EQ(ReadAll(Real("b")), Bytes{'b'});

  ASSERT_EQ(fsys.Link(a, c), 0);
  FileIdentity ia, ic, id;
  ASSERT_EQ(fsys.Lstat(a, ia), 0);
  ASSERT_EQ(fsys.Lstat(c, ic), 0);
  EXPECT_TRUE(ia.SameFile(ic));
  EXPECT_TRUE(ic.IsRegular());
  ASSERT_EQ(fsys.Lstat(named_, id), 0);
  EXPECT_TRUE(id.IsDirectory());
  errno = 0;
  EXPECT_EQ(fsys.Link(a, b), -1) << "a link never replaces a file";
  EXPECT_EQ(errno, EEXIST);

  ASSERT_EQ(fsys.Rename(b, a), 0);
  EXPECT_EQ(ReadAll(Real("a")), Bytes{'b'});
  EXPECT_EQ(ReadAll(Real("c")), Bytes{'a'}) << "the replaced file lives on under its other name";

  std::vector<std::string> names;
  ASSERT_EQ(fsys.ListDirectory(named_, names), 0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "c"}));
  // The final path of a file past the limit is not asked of wine, whose
  // GetFinalPathNameByHandleW answers ERROR_MORE_DATA for it whatever the buffer.
  if (folder_ == dir_) {
    std::string real;
    ASSERT_EQ(fsys.RealPath(c, real), 0);
    EXPECT_EQ(real, Utf8(folder_ / "c")) << "as a user writes it, without the \\\\?\\ form";
  }

  const int made = fsys.CreateExclusive(Named("d"), 0444);
  ASSERT_GE(made, 0);
  EXPECT_EQ(fsys.Write(made, "d", 1), 1);
  EXPECT_EQ(fsys.Close(made), 0);
  EXPECT_EQ(ReadAll(Real("d")), Bytes{'d'});
  EXPECT_EQ(fsys.Unlink(Named("d")), 0) << "a read-only file is deleted, as unlink(2) would";
  SetReadOnly(Real("c"));
  EXPECT_EQ(fsys.Unlink(c), 0);
  EXPECT_FALSE(fs::exists(Real("c")));
  EXPECT_FALSE(fs::exists(Real("d")));

  const int lock = fsys.LockDirectory(named_);
  EXPECT_GE(lock, 0);
  EXPECT_EQ(fsys.Close(lock), 0);
}

using windows = Folders;
TEST_F(windows, calls_answer_as_on_posix) {
  Use(Where::Short);
  CallsAnswerAsOnPosix();
}

// The same on paths past the 260-character limit, which take the "\\?\" form.
class long_paths : public Folders, public ::testing::WithParamInterface<Folder> {};
TEST_P(long_paths, calls_answer_as_on_posix) {
  Use(GetParam().where);
  if (HasFatalFailure()) return;
  CallsAnswerAsOnPosix();
}
INSTANTIATE_TEST_SUITE_P(, long_paths,
                         ::testing::Values(Folder{"absolute", Where::Long}, Folder{"relative", Where::LongRelative}),
                         [](const auto& info) { return std::string(info.param.name); });

// The form the calls are given: a path as it is while it is short once absolute, and
// otherwise absolute, normal and in the "\\?\" form. The expected forms are spelt out
// from the current folder.
TEST(wide_path, is_the_path_while_short_and_its_extended_form_once_long) {
  const std::wstring cwd = fs::current_path().wstring();  // C:\..., no separator at its end
  ASSERT_LT(cwd.size(), 200u) << "the table's short rows need a short current folder";
  const std::wstring name(250, L'n');
  struct Row {
    const char* what;
    std::wstring path, form;
  };
  const Row rows[] = {
      {"short absolute", L"C:\\a\\b.bmp", L"C:\\a\\b.bmp"},
      {"short relative", L"b.bmp", L"b.bmp"},
      {"short with slashes and dots", L"C:/a/./b/../c.bmp", L"C:/a/./b/../c.bmp"},
      {"a device", L"NUL", L"NUL"},
      {"already extended", L"\\\\?\\C:\\a\\..\\" + name, L"\\\\?\\C:\\a\\..\\" + name},
      {"long absolute", L"C:\\x\\" + name, L"\\\\?\\C:\\x\\" + name},
      {"long with slashes, dots and trailing dots", L"C:/x/./y/../" + name + L"/z.bmp. ",
       L"\\\\?\\C:\\x\\" + name + L"\\z.bmp"},
      {"long on a share", L"\\\\server\\share\\" + name, L"\\\\?\\UNC\\server\\share\\" + name},
      {"long relative", name + L"\\b.bmp", L"\\\\?\\" + cwd + L"\\" + name + L"\\b.bmp"},
      {"short relative, long once absolute", name.substr(0, 240), L"\\\\?\\" + cwd + L"\\" + name.substr(0, 240)},
      {"long relative to the drive's own folder", cwd.substr(0, 2) + name, L"\\\\?\\" + cwd + L"\\" + name},
  };
  for (const Row& row : rows) {
    std::wstring form;
    ASSERT_TRUE(WidePath(row.path, form)) << row.what;
    EXPECT_EQ(form, row.form) << row.what;
  }
  std::wstring form;
  EXPECT_TRUE(WidePath(std::string("C:\\") + std::string(300, 'x'), form));
  EXPECT_EQ(form, L"\\\\?\\C:\\" + std::wstring(300, L'x')) << "from UTF-8 alike";
  errno = 0;
  EXPECT_FALSE(WidePath(std::string("C:\\") + std::string(40000, 'x'), form));
  EXPECT_EQ(errno, ENAMETOOLONG);
}

// While the job reads a file, other programs may read it, delete it and rename it away,
// as on Linux; none may write to it, and Windows refuses a rename onto its name, which it
// refuses for a file open anywhere whatever its sharing.
using open_read = test::ScratchTest;
TEST_F(open_read, lets_others_read_delete_and_rename_away_but_not_write_or_rename_onto) {
  const fs::path a = dir_ / "a", b = dir_ / "b", c = dir_ / "c";
  FileSystem& fsys = FileSystem::Default();
  const auto open = [&](const fs::path& p, DWORD access, DWORD disposition) {
    const HANDLE h = ::CreateFileW(p.wstring().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = h == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    return error;
  };

  WriteAll(a, {'a'});
  WriteAll(b, {'b'});
  int fd = fsys.OpenRead(Utf8(a));
  ASSERT_GE(fd, 0);
  EXPECT_EQ(open(a, GENERIC_READ, OPEN_EXISTING), 0u);
  EXPECT_EQ(open(a, GENERIC_WRITE, OPEN_EXISTING), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(::MoveFileExW(b.wstring().c_str(), a.wstring().c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(::MoveFileExW(a.wstring().c_str(), c.wstring().c_str(), 0)) << ::GetLastError();
  char byte = 0;
  EXPECT_EQ(fsys.PRead(fd, &byte, 1, 0), 1);
  EXPECT_EQ(byte, 'a') << "the handle reads the file under its new name";
  EXPECT_EQ(fsys.Close(fd), 0);
  EXPECT_EQ(ReadAll(c), Bytes{'a'});

  // The job's rename onto a file that another run holds open for a moment waits for it.
  WriteAll(b, {'b'});
  fd = fsys.OpenRead(Utf8(c));
  ASSERT_GE(fd, 0);
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    fsys.Close(fd);
  });
  EXPECT_EQ(fsys.Rename(Utf8(b), Utf8(c)), 0) << errno;
  closer.join();
  EXPECT_EQ(ReadAll(c), Bytes{'b'});

  fd = fsys.OpenRead(Utf8(c));
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(::DeleteFileW(c.wstring().c_str())) << ::GetLastError();
  EXPECT_EQ(fsys.PRead(fd, &byte, 1, 0), 1);
  EXPECT_EQ(fsys.Close(fd), 0);
  EXPECT_FALSE(fs::exists(c)) << "gone once the job lets go, if not before";
}
// The folder's lock binds runs, not threads: a run may let it go on another thread than
// the one that took it (the pipelined batch does), and meanwhile any other taker waits,
// another thread of this process as much as another process.
using folder_lock = test::ScratchTest;
TEST_F(folder_lock, is_let_go_by_any_thread_and_holds_off_every_other_taker_until_then) {
  FileSystem& fsys = FileSystem::Default();
  const std::string dir = Utf8(dir_);
  int held = -1;
  std::thread([&] { held = fsys.LockDirectory(dir); }).join();  // its taker is gone
  ASSERT_GE(held, 0);

  std::atomic<bool> got{false};
  auto other = std::async(std::launch::async, [&] {
    const int fd = fsys.LockDirectory(dir);
    got = true;
    return fd;
  });
  // The thread that took the lock has ended without letting it go, which must not free it.
  EXPECT_EQ(other.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "another thread took the lock while it was held";
  EXPECT_FALSE(got);
  EXPECT_EQ(fsys.Close(held), 0);
  ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the lock was not let go";
  const int second = other.get();
  EXPECT_GE(second, 0);
  // Taken and let go on one thread too, as the serial run does.
  EXPECT_EQ(fsys.Close(second), 0);
  const int again = fsys.LockDirectory(dir);
  EXPECT_GE(again, 0);
  EXPECT_EQ(fsys.Close(again), 0);
}

}  // namespace
}  // namespace tramelka
