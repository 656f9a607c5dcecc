// The file calls on Windows (built for Windows only; run under wine by scripts/test).

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "files/FileSystem.h"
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

using windows = test::ScratchTest;

// The calls the job is built on, answering as their POSIX namesakes do.
TEST_F(windows, calls_answer_as_on_posix) {
  FileSystem& fsys = FileSystem::Default();
  const std::string a = Utf8(dir_ / "a"), b = Utf8(dir_ / "b"), c = Utf8(dir_ / "c");
  WriteAll(a, {'a'});
  WriteAll(b, {'b'});

  errno = 0;
  EXPECT_EQ(fsys.OpenRead(Utf8(dir_ / "missing")), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(fsys.CreateExclusive(a, 0666), -1) << "CREATE_NEW never opens a file that is there";
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadAll(a), Bytes{'a'});

  errno = 0;
  EXPECT_EQ(fsys.RenameNoReplace(a, b), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadAll(a), Bytes{'a'});
  EXPECT_EQ(ReadAll(b), Bytes{'b'});

  ASSERT_EQ(fsys.Link(a, c), 0);
  FileIdentity ia, ic, id;
  ASSERT_EQ(fsys.Lstat(a, ia), 0);
  ASSERT_EQ(fsys.Lstat(c, ic), 0);
  EXPECT_TRUE(ia.SameFile(ic));
  EXPECT_TRUE(ic.IsRegular());
  ASSERT_EQ(fsys.Lstat(Utf8(dir_), id), 0);
  EXPECT_TRUE(id.IsDirectory());
  errno = 0;
  EXPECT_EQ(fsys.Link(a, b), -1) << "a link never replaces a file";
  EXPECT_EQ(errno, EEXIST);

  ASSERT_EQ(fsys.Rename(b, a), 0);
  EXPECT_EQ(ReadAll(a), Bytes{'b'});
  EXPECT_EQ(ReadAll(c), Bytes{'a'}) << "the replaced file lives on under its other name";

  SetReadOnly(c);
  EXPECT_EQ(fsys.Unlink(c), 0) << "a read-only file is deleted, as unlink(2) would";
  EXPECT_FALSE(fs::exists(dir_ / "c"));
}

}  // namespace
}  // namespace tramelka
