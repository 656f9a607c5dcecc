#pragma once
// The test kit's scratch folder: one folder per test, the file reads and writes the
// checks make, and mounts that cannot outlive the test process.

#include <gtest/gtest.h>
#include <unistd.h>
#ifndef _WIN32  // mounts are Linux's; the Windows build's tests make none
#include <sched.h>
#include <sys/mount.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tramelka::test {

namespace stdfs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The file's bytes; nullopt when there is no regular file to read.
inline std::optional<Bytes> ReadAll(const stdfs::path& p) {
  std::error_code ec;
  if (!stdfs::is_regular_file(p, ec)) return std::nullopt;
  std::ifstream f(p, std::ios::binary);
  if (!f) return std::nullopt;
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The file's bytes as text; empty when there is no regular file to read.
inline std::string ReadText(const stdfs::path& p) {
  const std::optional<Bytes> bytes = ReadAll(p);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// A path as UTF-8, the form the program's file names take on every system.
inline std::string Utf8(const stdfs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

inline void WriteAll(const stdfs::path& p, const Bytes& b) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

// The job's promise after a failure: the path holds the whole original, the backup name
// what it held before (nullopt: nothing), and no partial file or other new name is left in
// the folder (names in `ignore` aside).
inline ::testing::AssertionResult OriginalSafe(const stdfs::path& path, const Bytes& original,
                                               const stdfs::path& backup, const std::optional<Bytes>& backupBefore,
                                               const std::set<std::string>& ignore = {}) {
  if (ReadAll(path) != original) return ::testing::AssertionFailure() << "the path no longer holds the whole original";
  if (ReadAll(backup) != backupBefore)
    return ::testing::AssertionFailure() << "the backup name no longer holds what it held";
  for (const auto& e : stdfs::directory_iterator(path.parent_path())) {
    const std::string n = e.path().filename().string();
    if (e.path() != path && e.path() != backup && !ignore.count(n))
      return ::testing::AssertionFailure() << "left behind in the folder: " << n;
  }
  return ::testing::AssertionSuccess();
}

#ifndef _WIN32
// Puts this process in a mount namespace of its own (once), so that a mount made by a
// test goes away with the process even when the test crashes. Returns why not when the
// system does not allow it (no privilege, a container without mounts).
inline std::optional<std::string> PrivateMounts() {
  static const std::optional<std::string> refused = []() -> std::optional<std::string> {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("making / private: ") + std::strerror(errno);
    return std::nullopt;
  }();
  return refused;
}
#endif

// A folder of its own under the system's temporary folder, removed afterwards (mounts
// made in it first).
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name)
      if (c == '/') c = '-';
    dir_ = stdfs::temp_directory_path() / ("tramelka-test-" + std::to_string(::getpid()) + "-" + name);
    stdfs::remove_all(dir_);
    stdfs::create_directories(dir_);
  }
  void TearDown() override {
#ifndef _WIN32
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
#endif
    std::error_code ec;
    stdfs::remove_all(dir_, ec);
  }

#ifndef _WIN32
  // mount(2) that remembers the mount point for TearDown; the reason when it fails.
  std::optional<std::string> Mount(const char* source, const stdfs::path& target, const char* type,
                                   unsigned long flags, const char* options = nullptr) {
    if (auto refused = PrivateMounts()) return refused;
    if (::mount(source, target.c_str(), type, flags, options) != 0)
      return "mount " + target.string() + ": " + std::strerror(errno);
    if (!(flags & MS_REMOUNT)) mounts_.push_back(target.string());
    return std::nullopt;
  }
#endif

  stdfs::path dir_;
  std::vector<std::string> mounts_;
};

}  // namespace tramelka::test
