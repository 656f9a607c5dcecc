// The command line on Windows: arguments and messages in UTF-8 whatever the system's
// ANSI code page, and the manifest that makes UTF-8 that code page.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "core/Exceptions.h"
#include "support/BmpBuilder.h"
#include "support/RunProgram.h"
#include "support/Scratch.h"

namespace tramelka {
namespace {

namespace fs = std::filesystem;

using test::Utf8;

class windows : public test::ScratchTest {};

TEST_F(windows, takes_and_prints_file_names_in_utf8) {
  // 表 (0x95 0x5C in Shift-JIS, its second byte a backslash) names the folder and files.
  const fs::path dir = dir_;
  const fs::path folder = dir / u8"表";
  fs::create_directories(folder);
  fs::create_directories(dir / "io");
  const std::vector<std::uint8_t> original = test::BmpBuilder{.width = 9, .height = 9}.bytes();
  test::WriteAll(folder / u8"表.bmp", original);
  const std::string file = Utf8(folder / u8"表.bmp"), missing = Utf8(folder / u8"無い.bmp");

  const test::ProgramResult r = test::RunProgram({TRAMELKA_CLI_PATH, "--keep-going", file, missing}, dir / "io");
  EXPECT_EQ(r.status, 1);
  // Byte for byte: UTF-8 and a bare line feed, as on Linux.
  // The Windows build has no catalogues: its texts are English.
  EXPECT_EQ(r.err, "tramelka-cli: cannot open file " + missing + ".\ntramelka-cli: 1 marked, 0 skipped, 1 failed\n");
  EXPECT_TRUE(fs::is_regular_file(folder / u8"表.bak"));
  EXPECT_EQ(fs::file_size(folder / u8"表.bak"), original.size());
}

// Windows cannot exchange two names in one step: --restore says so and changes nothing.
TEST_F(windows, restore_is_refused_without_touching_either_file) {
  const fs::path dir = dir_;
  fs::create_directories(dir / "io");
  std::ofstream(dir / "a.bmp", std::ios::binary) << "marked";
  std::ofstream(dir / "a.bak", std::ios::binary) << "original";
  const std::string file = Utf8(dir / "a.bmp");

  const test::ProgramResult r = test::RunProgram({TRAMELKA_CLI_PATH, "--restore", file}, dir / "io");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tramelka-cli: cannot put the backup back: the file system of file " + file +
                       " cannot exchange file names.\n");
  EXPECT_EQ(test::ReadText(dir / "a.bmp"), "marked");
  EXPECT_EQ(test::ReadText(dir / "a.bak"), "original");
}

TEST_F(windows, carries_a_manifest_that_makes_utf8_the_ansi_code_page) {
  const fs::path exe = fs::u8path(TRAMELKA_CLI_PATH);
  const HMODULE module = ::LoadLibraryExW(exe.wstring().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  const HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(found, nullptr) << "no manifest resource";
  const HGLOBAL loaded = ::LoadResource(module, found);
  const std::string manifest(static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(module, found));
  ::FreeLibrary(module);
  EXPECT_NE(manifest.find(">UTF-8</activeCodePage>"), std::string::npos) << manifest;
}

}  // namespace
}  // namespace tramelka
